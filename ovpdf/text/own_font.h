// New text set in the font a paragraph was drawn with, as the file holds it: the font object is
// used again (the new text's form refers to it), its codes come from the font's own encoding
// (simple fonts: one byte per code; composite fonts: their CMap's codes), a character only counts
// as present when the embedded program draws a glyph for it (a subset's missing glyphs are found,
// not assumed), and advances are the font's own widths. Lines are broken greedily at spaces over
// the paragraph's measure with its first-line indent, alignment and line pitch.
//
// Not handled: Type 3 fonts, vertical writing, right-to-left text (the caller sets those with the
// text writer's shaping instead).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdfcore/color.h"
#include "pdfcore/handles.h"
#include "pdfcore/mupdf.h"
#include "text/layout.h"

namespace ovpdf::text {

// A paragraph's measure in the frame it is read in (x along its lines, y down the page).
struct OwnSetting {
    float size = 12;
    float hscale = 1;  // horizontal scaling of the glyphs (Tz / 100)
    pdfcore::Rgb color{0, 0, 0};
    Align align = Align::Left;
    float left = 0, right = 0;  // the lines' edges
    float indent = 0;           // the first line starts this far right of left
    float firstBaseline = 0;
    float pitch = 0;  // from one baseline to the next, the usual step
    // Where the paragraph's lines stood (first baseline onwards): new lines take their places, and
    // lines beyond them follow at the pitch.
    std::vector<float> baselines;
    // Words the paragraph showed in a font other than its main one, and that font (an index into
    // the fonts laid out with).
    std::map<std::u32string, size_t> wordFonts;
};

struct OwnText {
    std::string ops;   // content drawing the text in form space: (x, -y) of the frame
    fz_rect extent{};  // form space
    int lines = 0;
};

class OwnFont {
public:
    // The font object called resName in the resources of the page or of a form it draws, whose font
    // is named fontName (subset prefix kept; MuPDF cuts long names short). nullptr when there is
    // none, or it is a kind this writer does not set (see above).
    static std::unique_ptr<OwnFont> find(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj,
                                         const std::string& resName, const std::string& fontName);
    ~OwnFont();
    OwnFont(const OwnFont&) = delete;
    OwnFont& operator=(const OwnFont&) = delete;

    // The font dictionary, borrowed from the document.
    pdf_obj* object() const { return dict_; }
    // Its /BaseFont without the subset prefix.
    std::string name() const;

    struct Code {
        std::string bytes;
        float advance = 0;  // per em
    };
    // The longest run of word from at that the font has one code for and draws (a ligature the
    // font holds, else one character): the code and the characters it stands for; nullopt when it
    // has none for word[at].
    std::optional<std::pair<Code, size_t>> match(const std::u32string& word, size_t at);
    // The code of a space that advances and has a glyph, if the font has one.
    std::optional<Code> space();

private:
    OwnFont(fz_context* ctx, pdf_obj* dict, pdf_font_desc* desc);
    void readCodes();
    // Whether the program draws a glyph with an outline for cid.
    bool draws(int cid);

    fz_context* ctx_;
    pdf_obj* dict_;
    pdf_font_desc* desc_;
    struct Entry {
        Code code;
        int cid = 0;
    };
    // Codes by the characters they stand for, in code order.
    std::map<std::u32string, std::vector<Entry>> byText_;
    size_t longest_ = 1;
    std::map<int, bool> drawn_;  // draws() by CID
};

// A font of the paragraph and the resource name the new text's form gives it.
struct OwnFontUse {
    OwnFont* font;
    std::string res;
};

// text laid out in setting with fonts: a word the paragraph showed in another font
// (setting.wordFonts) in that font, and each other character (or ligature) in the first font that
// draws it, so fonts[0] is the paragraph's main font and the others those its other glyphs were
// drawn with (small capitals, symbols, a second alphabet). nullopt when none draws one of its
// characters.
std::optional<OwnText> layOutInOwnFonts(const std::vector<OwnFontUse>& fonts, const std::string& text,
                                        const OwnSetting& setting);

}  // namespace ovpdf::text
