// Fonts that MuPDF's PDF device embeds (for pages it draws from HTML, SVG and other laid-out
// documents) go in whole. GlyphUsage stands between the drawing and the PDF device and notes the
// glyphs each font draws; subsetWrittenFonts then replaces each embedded program by the subset of
// those glyphs, glyph ids kept, so the drawn codes stay valid.
#pragma once

#include <map>
#include <set>

#include "pdfcore/mupdf.h"

namespace ovpdf::text {

class GlyphUsage {
public:
    explicit GlyphUsage(fz_context* ctx) : ctx_(ctx) {}
    ~GlyphUsage();
    GlyphUsage(const GlyphUsage&) = delete;
    GlyphUsage& operator=(const GlyphUsage&) = delete;

    // A device that passes every call to target and notes the glyphs of the text; owned by the
    // caller (fz_drop_device), used while this object lives.
    fz_device* newDevice(fz_device* target);

    // Replaces the program of every font noted that doc holds as a Type0 font made by MuPDF's
    // PDF device by the subset of the glyphs drawn. Fonts it cannot subset stay whole.
    void subsetWrittenFonts(pdf_document* doc);

    // Called by the device; records nothing once a note could not be kept.
    void note(const fz_text* text) noexcept;

private:
    fz_context* ctx_;
    std::map<fz_font*, std::set<uint32_t>> glyphs_;  // fonts kept until destruction
    bool failed_ = false;
};

}  // namespace ovpdf::text
