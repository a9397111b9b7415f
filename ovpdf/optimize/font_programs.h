// The embedded font programs of a document as the fonts report lists them: one entry per program
// stream (Type 3 fonts, which have none, one per font), whichever font dictionaries share it.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

class QPDF;

namespace ovpdf {

struct EmbeddedFont {
    std::string plain;  // /BaseFont without the subset prefix "ABCDEF+"
    bool subset = false;
    std::string type;  // "TrueType", "Type 1", "Type 1 (CFF)", "OpenType (CFF)", "CID TrueType", "CID Type 0", "Type 3"
    long long bytes = 0;                        // stored length of the program stream (Type 3: of its glyph procedures)
    std::vector<QPDFObjectHandle> fonts;        // font dictionaries using it (for Type 0: the descendant)
    std::vector<QPDFObjectHandle> descriptors;  // their font descriptors
    std::vector<QPDFObjectHandle> type0;        // Type 0 parents of the fonts, when they are descendants
    std::string programKey;                     // "/FontFile", "/FontFile2" or "/FontFile3" ("" for Type 3)
};

// Fonts in the order the report shows them: most bytes first.
std::vector<EmbeddedFont> embeddedFonts(QPDF& q);

// The name without a subset prefix, and whether there was one.
std::string plainFontName(const std::string& baseFont, bool* subset = nullptr);

}  // namespace ovpdf
