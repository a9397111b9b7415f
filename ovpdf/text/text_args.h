// Arguments the text commands share: text to set, a text style and its box.
#pragma once

#include <optional>
#include <string>

#include "pdfcore/color.h"
#include "pdfcore/mupdf.h"
#include "protocol/args.h"
#include "text/layout.h"

namespace ovpdf::text {

struct TextStyle {
    std::string font = "Helvetica";
    float size = 12;
    pdfcore::Rgb color{0, 0, 0};
    bool bold = false, italic = false;
    Align align = Align::Left;
};

// The style under key: every one of the six keys when all is true, else the keys present change
// base. Sizes run from 1 to 500 points.
TextStyle styleArg(const Args& args, const std::string& key, bool all, TextStyle base = {});

// The text under key as UTF-8 with "\n" line breaks ("\r\n" and "\r" become "\n"). Fails with
// bad_request when it is not Unicode text (an unpaired surrogate, a value outside Unicode) or holds
// a control character other than line breaks and tabs; empty text fails unless allowEmpty.
std::string textArg(const Args& args, const std::string& key, bool allowEmpty);

// Checks utf8 as textArg does; the reason it is not text, or nullopt when it is.
std::optional<std::string> textProblem(const std::string& utf8);

// A box under key with a width of at least minWidth and a positive height.
fz_rect sizedBox(const Args& args, const std::string& key, float minWidth);

}  // namespace ovpdf::text
