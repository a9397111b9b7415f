#include "protocol/registry.h"

#include <algorithm>
#include <stdexcept>

namespace ovpdf {

Registry& Registry::instance() {
    static Registry r;
    return r;
}

bool Registry::add(const wire::Command& command, Handler handler) {
    std::string name(command.name);
    // The catalogue is what the editor, the tests and the bench send: a handler for anything else
    // could never be asked for, and one on another lane would run where the editor does not wait.
    const auto listed = std::find_if(wire::catalogue.begin(), wire::catalogue.end(),
                                     [&](const wire::Command& c) { return c.name == command.name; });
    if (listed == wire::catalogue.end()) throw std::logic_error("command outside wire::catalogue: " + name);
    if (listed->lane != command.lane)
        throw std::logic_error("command on another lane than in wire::catalogue: " + name);
    if (!commands_.emplace(name, Command{command.lane, std::move(handler)}).second)
        throw std::logic_error("command registered twice: " + name);
    return true;
}

const Command* Registry::find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace ovpdf
