/*
 * Writes operands and operators as content text and converts colours to the RGB values that text
 * uses. The append functions add to the end of the caller's string and leave a space or newline
 * behind, so the next token can follow directly. An empty optional, which toSrgb returns when it
 * has no colour, makes colourOps leave that operator out.
 */
#include "content/emit.h"

#include "content/ops.h"
#include "pdfcore/error.h"

namespace ovpdf::content {

void appendNumber(std::string& out, double v) {
    out += formatNumber(v, 6);
    out += ' ';
}

void appendMatrix(std::string& out, fz_matrix m, const char* op) {
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) appendNumber(out, v);
    out += op;
    out += '\n';
}

void appendHexString(std::string& out, const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    out += '<';
    for (unsigned char c : bytes) {
        // High half first: byte 0x4F becomes "4F".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    out += "> ";
}

std::string colourOps(const std::optional<pdfcore::Rgb>& fill, const std::optional<pdfcore::Rgb>& stroke) {
    std::string s;
    if (fill) {
        for (float c : *fill) appendNumber(s, c);
        s += "rg\n";
    }
    if (stroke) {
        for (float c : *stroke) appendNumber(s, c);
        s += "RG\n";
    }
    return s;
}

std::optional<pdfcore::Rgb> toSrgb(fz_context* ctx, fz_colorspace* cs, const float* v, int n) {
    if (!cs) return std::nullopt;
    int want = pdfcore::call(ctx, [&] { return fz_colorspace_n(ctx, cs); });
    // The conversion reads as many floats as the colour space has components, so a shorter v would
    // be read past its end.
    if (n != want) return std::nullopt;
    float rgb[3] = {0, 0, 0};
    try {
        pdfcore::call(ctx,
                      [&] { fz_convert_color(ctx, cs, v, fz_device_rgb(ctx), rgb, nullptr, fz_default_color_params); });
    } catch (const pdfcore::Error& e) {
        // Other failures only mean that there is no colour to report.
        if (e.isMemory()) throw;
        return std::nullopt;
    }
    return pdfcore::Rgb{rgb[0], rgb[1], rgb[2]};
}

}  // namespace ovpdf::content
