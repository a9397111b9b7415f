// Colours on the wire: "#RRGGBB", upper-case when written, accepted in any case with or without "#".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pdfcore {

using Rgb = std::array<float, 3>;  // 0...1 per channel

std::optional<Rgb> parseHex(std::string_view text);
std::string toHex(const Rgb& rgb);
// A PDF colour of 1 (gray), 3 (RGB) or 4 (CMYK, converted naively) components; empty for others.
std::optional<Rgb> fromComponents(const float* v, int n);

}  // namespace pdfcore
