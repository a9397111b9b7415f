// A request's failure: a short code from the fixed set below and a sentence for the user.
#pragma once

#include <wire/codes.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ovpdf {

// The codes themselves are part of the wire contract.
namespace code = ::wire::code;

struct Failure : std::runtime_error {
    Failure(std::string c, const std::string& message) : std::runtime_error(message), code(std::move(c)) {}
    // detail: what the log gets besides the user's sentence (a library's own message).
    Failure(std::string c, const std::string& message, std::string detail)
        : std::runtime_error(message), code(std::move(c)), detail(std::move(detail)) {}
    std::string code;
    std::string detail;
};

[[noreturn]] inline void fail(const char* c, const std::string& message) {
    throw Failure(c, message);
}

// The user-facing sentences shared by many commands.
namespace msg {
inline constexpr const char* notPdf = "This file could not be opened as a PDF.";
inline constexpr const char* needsPassword = "This PDF needs its password to open.";
inline constexpr const char* wrongPassword = "The password is not correct.";
inline constexpr const char* internal = "The PDF engine hit an unexpected problem. Details are in the log.";
inline constexpr const char* memory = "The PDF engine ran out of memory for this request.";
inline constexpr const char* damaged = "This PDF is damaged in a way that stops this change.";
inline constexpr const char* stopped = "The request was stopped before it finished.";
}  // namespace msg

// “name” with the typographic quotes the messages use.
inline std::string quote(const std::string& name) {
    return "\xE2\x80\x9C" + name + "\xE2\x80\x9D";
}

// The last component of a path: how sentences name a file.
inline std::string fileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace ovpdf
