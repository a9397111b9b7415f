// PDF font names read as faces: the family part both programs clean a name to, and the desktop
// family and class the in-place editor sets a paragraph in.
#include "pdfcore/font_names.h"

#include <gtest/gtest.h>

using pdfcore::FontKind;

// The rows pin the order of the cuts: a tag up to the plus sign goes, even one of three letters,
// then the style after a hyphen or comma, then a PSMT, PS or MT ending. A cut that would leave
// nothing is not made, so "MT" and "-Bold" come back unchanged.
TEST(FontNames, FamilyPart) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABCDEF+TimesNewRomanPSMT-Bold", "TimesNewRoman"},
        {"XYZ+QqzzNoSuchFontMT", "QqzzNoSuchFont"},
        {"Qqzz,Bold", "Qqzz"},
        {"QqzzTimesPS-Italic", "QqzzTimes"},
        {"Helvetica", "Helvetica"},
        {"MT", "MT"},        // nothing would be left
        {"-Bold", "-Bold"},  // no family before the style
        {"", ""},
    };
    for (const auto& [name, family] : cases) EXPECT_EQ(pdfcore::fontFamilyPart(name), family) << name;
}

// A name outside the known families still gets its kind, weight and slant from the words in it:
// "ABCDEF+QqzzMono-SemiBold" is mono at 600 with known false, and its family keeps "Mono" but
// loses the tag and the style. With no such word the result is unknown, 400 and upright, as for
// the empty name.
TEST(FontNames, ClassifiesProducerAndTeXNames) {
    struct Case {
        const char* name;
        const char* family;
        bool known;
        FontKind kind;
        int weight;
        bool italic;
    };
    // Weight words depend on the family: "Medi" in NimbusRomNo9L counts as 700. "ArialBold" shows
    // that a style needs no hyphen before it.
    const Case cases[] = {
        {"CMR10", "serif", true, FontKind::serif, 400, false},
        {"ABCDEF+CMBX12", "serif", true, FontKind::serif, 700, false},
        {"CMTI10", "serif", true, FontKind::serif, 400, true},
        {"CMSSBX10", "sans-serif", true, FontKind::sans, 700, false},
        {"CMTT10", "monospace", true, FontKind::mono, 400, false},
        {"SFBX1200", "serif", true, FontKind::serif, 700, false},
        {"SFSI1000", "sans-serif", true, FontKind::sans, 400, true},
        {"NimbusRomNo9L-Medi", "Times", true, FontKind::serif, 700, false},
        {"NimbusRomNo9L-ReguItal", "Times", true, FontKind::serif, 400, true},
        {"URWPalladioL-Roma", "Palatino", true, FontKind::serif, 400, false},
        {"TimesNewRomanPS-BoldItalicMT", "Times", true, FontKind::serif, 700, true},
        {"ArialBold", "Arial", true, FontKind::sans, 700, false},
        {"LMRomanSlant10-Regular", "Latin Modern Roman", true, FontKind::serif, 400, true},
        {"Helvetica-Oblique", "Helvetica", true, FontKind::sans, 400, true},
        {"ABCDEF+QqzzMono-SemiBold", "QqzzMono", false, FontKind::mono, 600, false},
        {"QqzzGrotesk-Light", "QqzzGrotesk", false, FontKind::sans, 300, false},
        {"Qqzz", "Qqzz", false, FontKind::unknown, 400, false},
        {"", "", false, FontKind::unknown, 400, false},
    };
    for (const Case& c : cases) {
        // Names the row in each failure below, since the EXPECT checks carry on after a mismatch.
        SCOPED_TRACE(c.name);
        const pdfcore::FontClass f = pdfcore::classifyFontName(c.name);
        EXPECT_EQ(f.family, c.family);
        EXPECT_EQ(f.known, c.known);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.weight, c.weight);
        EXPECT_EQ(f.italic, c.italic);
    }
}
