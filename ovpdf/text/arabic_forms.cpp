// Characters read off a page. Arabic presentation forms (U+FB50-FDFF, U+FE70-FEFF) are mapped to
// the letters they show: text extracted from PDFs often carries these shaped forms, and searching
// and pasting need the letters.
#include "text/arabic_forms.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "pdfcore/strings.h"

namespace ovpdf {
namespace {

struct Form {
    uint16_t cp;
    const char* letters;  // UTF-8
};

// Every code point of the two blocks whose compatibility form (NFKC) is other letters.
const Form kForms[] = {
#include "text/arabic_forms_table.inc"
};

}  // namespace

bool isRtlLetter(uint32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

void appendPageChar(std::string& out, uint32_t c, ControlChars controls) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        const bool spacing = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85;
        if (controls == ControlChars::space || spacing)
            out += ' ';
        else
            pdfcore::appendUtf8(out, 0xFFFD);
    } else if (const char* letters = arabicBaseLetters(c)) {
        out += letters;
    } else {
        pdfcore::appendUtf8(out, c);
    }
}

const char* arabicBaseLetters(uint32_t cp) {
    if (!((cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF))) return nullptr;
    auto it =
        std::lower_bound(std::begin(kForms), std::end(kForms), cp, [](const Form& f, uint32_t c) { return f.cp < c; });
    return it != std::end(kForms) && it->cp == cp ? it->letters : nullptr;
}

}  // namespace ovpdf
