// The command catalogue: name -> lane and handler. Command files register themselves with
// OVPDF_COMMAND at static initialisation. A handler returns the reply's "result" object or throws
// (Failure for the expected failures); it never touches standard output or threads.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace ovpdf {

class Request;
using json = nlohmann::json;

enum class Lane {
    Urgent,  // the editor's UI waits on these (form values, final save)
    Query,   // read-only questions, answered while long jobs run
    Work,    // edits and produced files; at most two at once
};

using Handler = std::function<json(Request&)>;

struct Command {
    Lane lane;
    Handler handler;
};

class Registry {
public:
    static Registry& instance();
    bool add(const std::string& name, Lane lane, Handler handler);
    const Command* find(const std::string& name) const;
    const std::map<std::string, Command>& all() const { return commands_; }

private:
    std::map<std::string, Command> commands_;
};

#define OVPDF_CONCAT_(a, b) a##b
#define OVPDF_CONCAT(a, b) OVPDF_CONCAT_(a, b)
#define OVPDF_COMMAND(name, lane, handler) \
    static const bool OVPDF_CONCAT(ovpdfRegistered_, __LINE__) = ::ovpdf::Registry::instance().add(name, lane, handler)

}  // namespace ovpdf
