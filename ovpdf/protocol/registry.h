// The commands this engine implements: catalogue entry (name and lane, wire/commands.h) -> handler.
// Command files register themselves with OVPDF_COMMAND at static initialisation. A handler returns the reply's "result"
// object or throws (Failure for the expected failures); it never touches standard output or threads.
#pragma once

#include <wire/commands.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace ovpdf {

class Request;
using json = nlohmann::json;

using Handler = std::function<json(Request&)>;

struct Command {
    wire::Lane lane;
    Handler handler;
};

class Registry {
public:
    static Registry& instance();
    // Registers handler for command; throws std::logic_error for a command registered twice, one
    // outside wire::catalogue and one on another lane than the catalogue gives it.
    bool add(const wire::Command& command, Handler handler);
    const Command* find(const std::string& name) const;
    const std::map<std::string, Command>& all() const { return commands_; }

private:
    std::map<std::string, Command> commands_;
};

#define OVPDF_CONCAT_(a, b) a##b
#define OVPDF_CONCAT(a, b) OVPDF_CONCAT_(a, b)
#define OVPDF_COMMAND(command, handler) \
    static const bool OVPDF_CONCAT(ovpdfRegistered_, __LINE__) = ::ovpdf::Registry::instance().add(command, handler)

}  // namespace ovpdf
