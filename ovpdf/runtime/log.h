// Diagnostics go to standard error only; standard output carries reply lines.
#pragma once

#include <string>

namespace ovpdf {

void logLine(const std::string& text);
bool debugLogging();  // ORVIK_ENGINE_LOG=debug

}  // namespace ovpdf
