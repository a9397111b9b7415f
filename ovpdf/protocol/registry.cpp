#include "protocol/registry.h"

#include <stdexcept>

namespace ovpdf {

Registry& Registry::instance() {
    static Registry r;
    return r;
}

bool Registry::add(const wire::Command& command, Handler handler) {
    std::string name(command.name);
    if (!commands_.emplace(name, Command{command.lane, std::move(handler)}).second)
        throw std::logic_error("command registered twice: " + name);
    return true;
}

const Command* Registry::find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace ovpdf
