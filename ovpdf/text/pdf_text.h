// Writes laid-out text into a PDF: each face becomes a Type0 font with Identity-H encoding whose
// CIDFontType2 (TrueType outlines) or CIDFontType0 (CFF outlines) program is a subset of the
// glyphs drawn, glyph ids kept, so a character code is the glyph id. /W holds the glyphs' advances
// and the ToUnicode map is built from the shaping clusters, so a ligature maps back to all its
// characters. Right-to-left runs are drawn in visual order, as laid out.
#pragma once

#include <map>
#include <set>
#include <string>

#include "content/ops.h"
#include "pdfcore/color.h"
#include "pdfcore/handles.h"
#include "text/layout.h"

namespace ovpdf::text {

// A number in the text the writer sets, as content::formatNumber writes it with three decimals: a
// thousandth of a point, or of a thousandth of an em in a TJ gap.
inline std::string textNumber(double v) {
    return content::formatNumber(v, 3);
}

class TextEmitter {
public:
    // fontPrefix: the resource names' prefix ("F" gives /F1, /F2 ...).
    explicit TextEmitter(std::string fontPrefix = "F") : prefix_(std::move(fontPrefix)) {}

    // Appends operators that draw text with its top-left corner at (dx, dy). fakeBold strokes the
    // outlines as well; fakeItalic slants them, for faces lighter or more upright than asked.
    void draw(const LaidText& text, float dx, float dy, const pdfcore::Rgb& color, bool fakeBold = false,
              bool fakeItalic = false);

    const std::string& content() const { return ops_; }
    bool empty() const { return faces_.empty(); }

    // Makes one font object per face used and puts them into fontDict under their resource names.
    void writeFonts(fz_context* ctx, pdf_document* doc, pdf_obj* fontDict) const;

private:
    struct Used {
        std::string name;  // resource name
        std::set<uint32_t> gids;
        std::map<uint32_t, std::string> uni;  // gid -> characters (first mapping wins)
        FacePtr face;
    };
    Used& use(const FacePtr& face);

    std::string prefix_;
    std::map<std::string, Used> faces_;  // by face key
    std::string ops_;
};

// A FlateDecode stream object holding data, with extra entries put by the caller. Owned by the
// handle.
pdfcore::PdfObj addFlateStream(fz_context* ctx, pdf_document* doc, const std::string& data);

// A ToUnicode CMap for 2-byte codes.
std::string toUnicodeCMap(const std::map<uint32_t, std::string>& codeToUtf8);

}  // namespace ovpdf::text
