/*
 * Converts colours between hex text, RGB floats from 0 to 1, and arrays of one, three or four
 * components, without shared state.
 */
#include "pdfcore/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pdfcore {

std::optional<Rgb> parseHex(std::string_view t) {
    if (!t.empty() && t[0] == '#') t.remove_prefix(1);
    if (t.size() != 6) return std::nullopt;
    Rgb rgb{};
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = t[i * 2 + k];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            // One bad digit rejects the whole text; otherwise "80" gives 8 * 16 + 0 = 128, stored
            // as about 0.502.
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        rgb[i] = v / 255.0f;
    }
    return rgb;
}

std::string toHex(const Rgb& rgb) {
    char buf[8];
    // NaN and both infinities become 0 before the clamp, so each channel fits two digits and buf
    // holds "#", six digits and the terminator.
    auto ch = [](float v) { return int(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f)); };
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", ch(rgb[0]), ch(rgb[1]), ch(rgb[2]));
    return buf;
}

std::optional<Rgb> fromComponents(const float* v, int n) {
    switch (n) {
        case 1:
            return Rgb{v[0], v[0], v[0]};
        case 3:
            return Rgb{v[0], v[1], v[2]};
        case 4:
            // CMYK: 0.5, 0, 0, 0.2 gives 0.4, 0.8, 0.8.
            return Rgb{(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
        default:
            return std::nullopt;
    }
}

}  // namespace pdfcore
