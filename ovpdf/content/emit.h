// Writing operators into new content: numbers in plain decimal (no exponent, no locale), colour
// operators, matrices and hex strings; and counted references to the MuPDF values the content
// passes (colour spaces, fonts) that outlive the walker's call.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "pdfcore/color.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::content {

// Appends v as Ops writes it with six decimals (formatNumber), and a space.
void appendNumber(std::string& out, double v);
// "a b c d e f " + op + "\n"
void appendMatrix(std::string& out, fz_matrix m, const char* op);
// "<hex> "
void appendHexString(std::string& out, const std::string& bytes);
// "r g b rg\n" and/or "r g b RG\n".
std::string colourOps(const std::optional<pdfcore::Rgb>& fill, const std::optional<pdfcore::Rgb>& stroke);

template <class T, T* (*Keep)(fz_context*, T*), void (*Drop)(fz_context*, T*)>
class Counted {
public:
    Counted() = default;
    Counted(fz_context* ctx, T* p) : ctx_(ctx), p_(p ? Keep(ctx, p) : nullptr) {}
    Counted(const Counted& o) : ctx_(o.ctx_), p_(o.p_ ? Keep(o.ctx_, o.p_) : nullptr) {}
    Counted& operator=(const Counted& o) {
        Counted tmp(o);
        std::swap(ctx_, tmp.ctx_);
        std::swap(p_, tmp.p_);
        return *this;
    }
    ~Counted() {
        if (p_) Drop(ctx_, p_);
    }
    T* get() const { return p_; }

private:
    fz_context* ctx_ = nullptr;
    T* p_ = nullptr;
};

using CsRef = Counted<fz_colorspace, fz_keep_colorspace, fz_drop_colorspace>;
using FontRef = Counted<pdf_font_desc, pdf_keep_font, pdf_drop_font>;

// sRGB of a colour given in cs; nullopt when it cannot be converted (a pattern, a wrong count).
std::optional<pdfcore::Rgb> toSrgb(fz_context* ctx, fz_colorspace* cs, const float* v, int n);

}  // namespace ovpdf::content
