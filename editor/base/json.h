// The JSON value type of engine requests and replies (it keeps each value's JSON type, so a number
// or id goes back exactly as received).
#pragma once

#include <nlohmann/json.hpp>

namespace orvik {

using Json = nlohmann::json;

}  // namespace orvik
