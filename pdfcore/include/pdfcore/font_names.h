// What a PDF font name says about the face it stands for. Both programs read font names through
// these, so that the face the editor shows while a paragraph is retyped is the face the engine
// writes, and the exports name the family the editor shows.
#pragma once

#include <string>
#include <string_view>

namespace pdfcore {

// The family part of a PDF font name: the subset prefix (up to the last "+") dropped, the style
// after the first "-" or "," cut off, and a PostScript suffix "PSMT", "MT" or "PS" dropped
// ("ABCDEF+TimesNewRomanPSMT-Bold" gives "TimesNewRoman"). Empty for an empty name.
std::string fontFamilyPart(std::string_view pdfFontName);

enum class FontKind { unknown, serif, sans, mono };

struct FontClass {
    // The family to ask the font configuration for: the desktop's name for a known face ("Times"
    // for NimbusRomNo9L, "Palatino" for URWPalladioL), a generic family ("serif", "sans-serif",
    // "monospace") for TeX's names (CMR10, SFRM1000), else the name's family part.
    std::string family;
    bool known = false;  // family is one of the first two: the face was placed
    FontKind kind = FontKind::unknown;
    int weight = 400;  // as CSS counts: 300 light, 400 regular, 500 medium, 600 semibold, 700 bold, 800, 900
    bool italic = false;
};

// The face a PDF font name stands for, with a subset prefix ignored: its family, its class (serif,
// sans, mono) and the weight and slant the name's style part gives ("Bold", "Medi", "Ital",
// "Oblique"; CMBX, CMTI...). A name it cannot place gives its family part, the class its words
// suggest ("Mono", "Sans", "Roman") and known false.
FontClass classifyFontName(std::string_view pdfFontName);

}  // namespace pdfcore
