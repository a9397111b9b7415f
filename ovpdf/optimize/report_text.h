// How the optimiser's report lines write sizes: "512 bytes", "420 KB", "3.1 MB" (decimal units).
#pragma once

#include <string>

namespace ovpdf {

std::string byteText(long long bytes);

// "Pictures: 14 of 20 made smaller (−3.1 MB)": a count line with the bytes saved after a minus sign.
std::string savedText(long long bytes);

}  // namespace ovpdf
