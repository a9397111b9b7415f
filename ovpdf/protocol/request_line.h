// What one input line asks of the engine, decided before anything runs: nothing (blank, not a
// request, no usable id), the quit line, an immediate failure reply, or a command to dispatch.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ovpdf {

using json = nlohmann::json;

struct RequestLine {
    enum class Kind { Ignore, Quit, Fail, Dispatch };
    Kind kind = Kind::Ignore;
    std::string log;      // Ignore: what the log says about the line (empty: nothing)
    int64_t id = 0;       // Fail, Dispatch
    std::string code;     // Fail
    std::string message;  // Fail
    std::string cmd;      // Dispatch: a known command
    json args;            // Dispatch: an object
};

RequestLine parseRequestLine(std::string_view line);

}  // namespace ovpdf
