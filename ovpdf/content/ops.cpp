/*
 * Builds content-stream text token by token in the shared text_. Each writer calls separate()
 * first, which adds a space unless the text is empty or already ends in a space or newline, then
 * appends its token and returns *this so that operands can be chained in front of their operator.
 * Matrices and colours go through num and so share formatNumber's rounding and clamping.
 */
#include "content/ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ovpdf::content {

std::string formatNumber(double v, int decimals) {
    decimals = std::clamp(decimals, 0, 6);
    // Half a unit of the last kept decimal is the threshold: with four decimals, 0.00004 is below
    // 0.00005 and returns "0".
    if (!std::isfinite(v) || std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) return "0";
    // Coordinates beyond this are not drawable by any reader (and would need an exponent).
    v = std::fmax(-1e9, std::fmin(1e9, v));
    char buf[48];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // Trimmed in the buffer: trailing zeros of the fraction, then a bare point.
    char* end = res.ptr;
    // Without a point the zeros belong to the integer: 100 at zero decimals would otherwise be cut
    // to "1".
    if (std::find(buf, end, '.') != end) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    std::string_view digits(buf, static_cast<size_t>(end - buf));
    return digits == "-0" ? std::string("0") : std::string(digits);
}

void Ops::separate() {
    if (!text_.empty() && text_.back() != '\n' && text_.back() != ' ') text_ += ' ';
}

Ops& Ops::num(double v) {
    separate();
    text_ += formatNumber(v);
    return *this;
}

Ops& Ops::name(std::string_view n) {
    separate();
    text_ += '/';
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : n) {
        bool plain = c > 32 && c < 127 && c != '#' && c != '/' && c != '(' && c != ')' && c != '<' && c != '>' &&
                     c != '[' && c != ']' && c != '{' && c != '}' && c != '%';
        if (plain) {
            text_ += char(c);
        } else {
            // A space, byte 32, comes out as #20: the high four bits give 2, the low four 0.
            text_ += '#';
            text_ += hex[c >> 4];
            text_ += hex[c & 15];
        }
    }
    return *this;
}

Ops& Ops::op(std::string_view token) {
    separate();
    text_ += token;
    return *this;
}

Ops& Ops::matrix(const fz_matrix& m) {
    return num(m.a).num(m.b).num(m.c).num(m.d).num(m.e).num(m.f);
}

Ops& Ops::rgb(float r, float g, float b) {
    return num(r).num(g).num(b);
}

}  // namespace ovpdf::content
