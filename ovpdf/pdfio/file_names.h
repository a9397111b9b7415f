// Names the engine makes for files inside a folder the user chose.
#pragma once

#include <string>

namespace ovpdf {

// A file-name stem from text the request supplied: path separators and control characters become
// "_", a leading "." becomes "_" (so the result is never hidden, "." or ".."), and it is cut to
// maxBytes at a character boundary. Empty text gives fallback.
std::string safeFileStem(const std::string& text, size_t maxBytes, const std::string& fallback);

}  // namespace ovpdf
