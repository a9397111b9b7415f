// Font programs the text writer shapes with and embeds, and how a style finds them: a family, bold
// and italic are matched with fontconfig; a character the matched font lacks comes from the first
// installed font that has it, else from the fonts built into MuPDF.
#pragma once

#include <hb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf::text {

// One font program (TrueType or CFF outlines in an sfnt), opened for shaping. Immutable once made,
// so threads share it.
class FontFace {
public:
    // nullptr when the file is not an sfnt font with outlines.
    static std::shared_ptr<const FontFace> fromFile(const std::string& path, int index);
    // Bytes that live as long as the process (MuPDF's built-in fonts).
    static std::shared_ptr<const FontFace> fromStaticMemory(const unsigned char* data, size_t size, int index,
                                                            const std::string& key);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    hb_face_t* face() const { return face_; }
    hb_font_t* font() const { return font_; }  // scaled to font units
    unsigned unitsPerEm() const { return upem_; }
    bool cff() const { return cff_; }
    // The PostScript name, reduced to characters a PDF name may hold without escapes.
    const std::string& postScriptName() const { return psName_; }
    const std::string& key() const { return key_; }
    // The glyph of cp, 0 when the font has none.
    uint32_t glyph(uint32_t cp) const;
    bool covers(uint32_t cp) const { return glyph(cp) != 0; }
    // Horizontal advance of gid in thousandths of an em.
    float advance(uint32_t gid) const;
    float ascender() const { return ascender_; }    // per em, positive
    float descender() const { return descender_; }  // per em, negative
    bool bold() const { return bold_; }
    bool italic() const { return italic_; }

private:
    FontFace() = default;
    static std::shared_ptr<const FontFace> make(hb_blob_t* blob, int index, const std::string& key);

    hb_face_t* face_ = nullptr;
    hb_font_t* font_ = nullptr;
    unsigned upem_ = 1000;
    bool cff_ = false;
    bool bold_ = false, italic_ = false;
    float ascender_ = 0.8f, descender_ = -0.2f;
    std::string psName_, key_;
};

using FacePtr = std::shared_ptr<const FontFace>;

// Resolves one text style to fonts. A resolver belongs to one request (one thread); the faces it
// hands out are shared.
class FontResolver {
public:
    // family: a family name, or a PDF font name ("ABCDEF+Helvetica-Bold"), cleaned first.
    FontResolver(fz_context* ctx, const std::string& family, bool bold, bool italic);

    // The face for the style itself (some installed font always answers).
    FacePtr primary();
    // A face with a glyph for cp: the primary face, else an installed font that covers cp in the
    // same style, else a font built into MuPDF; the primary face when none has it.
    FacePtr forChar(uint32_t cp);

    // Whether the primary face is lighter or more upright than asked (the writer then emboldens
    // or slants it).
    bool needsBold() { return bold_ && !primary()->bold(); }
    bool needsItalic() { return italic_ && !primary()->italic(); }

private:
    fz_context* ctx_;
    std::string family_;
    bool bold_, italic_;
    FacePtr primary_;
    std::map<uint32_t, FacePtr> byChar_;
};

// The family a PDF font name stands for: subset prefix, style suffixes and the "MT"/"PS" tails
// removed ("ABCDEF+Arial-BoldMT" -> "Arial").
std::string cleanFamilyName(const std::string& pdfName);

}  // namespace ovpdf::text
