// The failure codes a reply can carry and the line that ends the engine. Kept apart from the
// command list, so code that only reports failures does not rebuild when a command is added.
#pragma once

namespace wire {

// The failure codes a reply's "code" can carry: the complete set the engine sends.
namespace code {
inline constexpr const char* badRequest = "bad_request";
inline constexpr const char* unknownCommand = "unknown_command";
inline constexpr const char* open = "open";
inline constexpr const char* password = "password";
inline constexpr const char* page = "page";
inline constexpr const char* notFound = "not_found";
inline constexpr const char* unsupported = "unsupported";
inline constexpr const char* io = "io";
inline constexpr const char* damaged = "damaged";
inline constexpr const char* convert = "convert";
inline constexpr const char* memory = "memory";
inline constexpr const char* internal = "internal";
// Ended because the editor quit; the editor shows no alert for it.
inline constexpr const char* stopped = "stopped";
}  // namespace code

// The command line that ends the engine: {"cmd":"quit"} without an id.
inline constexpr const char* quit = "quit";

}  // namespace wire
