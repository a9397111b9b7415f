// Writing content-stream operators: numbers in the PDF's own notation (no exponent, no locale, at
// most four decimals, never "-0", NaN or infinity), names, matrices and rectangles.
#pragma once

#include <string>
#include <string_view>

#include "pdfcore/mupdf.h"

namespace ovpdf::content {

class Ops {
public:
    Ops& num(double v);
    // A name operand; the characters PDF names may not hold unescaped are written as #xx.
    Ops& name(std::string_view n);
    // An operator or any literal token.
    Ops& op(std::string_view token);
    Ops& matrix(const fz_matrix& m);  // six numbers, no operator
    Ops& rgb(float r, float g, float b);

    // A new line after the operator (keeps streams readable).
    Ops& line(std::string_view token) {
        op(token);
        text_ += '\n';
        return *this;
    }

    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    void separate();
    std::string text_;
};

// One number as Ops writes it, rounded to decimals places (0 to 6). Four are a thousandth of a
// point's precision for coordinates; numbers copied from a page's own content keep six, since a
// text matrix or a form's scale there may be a thousandth of a unit.
std::string formatNumber(double v, int decimals = 4);

}  // namespace ovpdf::content
