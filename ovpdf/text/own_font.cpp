#include "text/own_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <set>

#include "content/emit.h"
#include "content/ops.h"
#include "pdfcore/error.h"
#include "text/pdf_text.h"

using pdfcore::call;

namespace ovpdf::text {
namespace {

// Forms are searched this many levels deep for the font.
constexpr int kMaxFormDepth = 8;
// Codes read from one font at most (a two-byte code space holds 65,536).
constexpr unsigned kMaxCodes = 1u << 17;

bool namedAs(const std::string& baseFont, const std::string& fontName) {
    if (baseFont == fontName) return true;
    // MuPDF keeps a font's name in 31 characters.
    return fontName.size() >= 31 && baseFont.compare(0, fontName.size(), fontName) == 0;
}

pdf_obj* findIn(fz_context* ctx, pdf_obj* resources, const std::string& resName, const std::string& fontName, int depth,
                std::set<int>& seen) {
    if (!pdf_is_dict(ctx, resources) || depth > kMaxFormDepth) return nullptr;
    pdf_obj* font = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), resName.c_str());
    if (pdf_is_dict(ctx, font) && namedAs(pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont))), fontName))
        return font;
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    int n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form))) continue;
        int num = pdf_to_num(ctx, x);
        if (num > 0 && !seen.insert(num).second) continue;
        if (pdf_obj* f = findIn(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)), resName, fontName, depth + 1, seen))
            return f;
    }
    return nullptr;
}

// Characters a font's ligature glyph names give as one code point, as the letters typed.
std::u32string expandLigature(char32_t c) {
    switch (c) {
        case 0xFB00:
            return U"ff";
        case 0xFB01:
            return U"fi";
        case 0xFB02:
            return U"fl";
        case 0xFB03:
            return U"ffi";
        case 0xFB04:
            return U"ffl";
        default:
            return std::u32string(1, c);
    }
}

// Marks drawn over the letter before them (accents, an enclosing circle).
bool isCombiningMark(char32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x20D0 && c <= 0x20FF);
}

bool isSpace(char32_t c) {
    return c == ' ' || c == '\t';
}

}  // namespace

OwnFont::OwnFont(fz_context* ctx, pdf_obj* dict, pdf_font_desc* desc) : ctx_(ctx), dict_(dict), desc_(desc) {}

OwnFont::~OwnFont() {
    pdf_drop_font(ctx_, desc_);
}

std::unique_ptr<OwnFont> OwnFont::find(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const std::string& resName,
                                       const std::string& fontName) {
    std::set<int> seen;
    pdf_obj* resources = call(ctx, [&] { return pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources)); });
    pdf_obj* dict = call(ctx, [&] { return findIn(ctx, resources, resName, fontName, 0, seen); });
    if (!dict) return nullptr;
    pdf_font_desc* desc = call(ctx, [&] { return pdf_load_font(ctx, doc, resources, dict); });
    std::unique_ptr<OwnFont> font(new OwnFont(ctx, dict, desc));
    if (!desc->font || desc->font->t3procs || desc->wmode || !desc->encoding || !fz_font_ft_face(ctx, desc->font))
        return nullptr;
    font->readCodes();
    return font;
}

std::string OwnFont::name() const {
    std::string n = call(ctx_, [&] { return pdf_to_name(ctx_, pdf_dict_get(ctx_, dict_, PDF_NAME(BaseFont))); });
    if (n.size() > 7 && n[6] == '+') n = n.substr(7);
    return n;
}

void OwnFont::readCodes() {
    const pdf_cmap* enc = desc_->encoding;
    unsigned read = 0;
    for (int r = 0; r < enc->codespace_len && read < kMaxCodes; ++r) {
        const auto& space = enc->codespace[r];
        if (space.n < 1 || space.n > 4) continue;
        for (unsigned code = space.low; code <= space.high && read < kMaxCodes; ++code, ++read) {
            int cid = call(ctx_, [&] { return pdf_lookup_cmap(desc_->encoding, code); });
            if (cid < 0) continue;
            int ucs[8];
            int n = call(ctx_, [&] {
                if (desc_->to_unicode) return pdf_lookup_cmap_full(desc_->to_unicode, unsigned(cid), ucs);
                if (desc_->cid_to_ucs && size_t(cid) < desc_->cid_to_ucs_len) {
                    ucs[0] = desc_->cid_to_ucs[cid];
                    return 1;
                }
                return 0;
            });
            std::u32string text;
            for (int k = 0; k < std::clamp(n, 0, 8); ++k) {
                if (ucs[k] <= 0 || ucs[k] == 0xFFFD || ucs[k] > 0x10FFFF) {
                    text.clear();
                    break;
                }
                text += expandLigature(char32_t(ucs[k]));
            }
            if (text.empty()) continue;
            Entry e;
            e.cid = cid;
            for (int b = space.n - 1; b >= 0; --b) e.code.bytes += char((code >> (8 * b)) & 0xFF);
            e.code.advance = float(call(ctx_, [&] { return pdf_lookup_hmtx(ctx_, desc_, cid).w; })) / 1000;
            longest_ = std::max(longest_, text.size());
            byText_[text].push_back(std::move(e));
        }
        if (space.high == 0xFFFFFFFF) break;
    }
}

bool OwnFont::draws(int cid) {
    auto known = drawn_.find(cid);
    if (known != drawn_.end()) return known->second;
    int gid = call(ctx_, [&] { return pdf_font_cid_to_gid(ctx_, desc_, cid); });
    if (gid <= 0) return drawn_[cid] = false;
    // An outline with points: a subset may keep a glyph's place but not its drawing.
    auto* face = static_cast<FT_Face>(fz_font_ft_face(ctx_, desc_->font));
    fz_lock(ctx_, FZ_LOCK_FREETYPE);
    bool drawn = FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 &&
                 (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points > 0);
    fz_unlock(ctx_, FZ_LOCK_FREETYPE);
    return drawn_[cid] = drawn;
}

std::optional<std::pair<OwnFont::Code, size_t>> OwnFont::match(const std::u32string& word, size_t at) {
    for (size_t len = std::min(longest_, word.size() - at); len >= 1; --len) {
        auto it = byText_.find(word.substr(at, len));
        if (it == byText_.end()) continue;
        for (const Entry& e : it->second)
            if (draws(e.cid)) return std::make_pair(e.code, len);
    }
    return std::nullopt;
}

std::optional<OwnFont::Code> OwnFont::space() {
    auto it = byText_.find(U" ");
    if (it == byText_.end()) return std::nullopt;
    for (const Entry& e : it->second)
        if (e.code.advance > 0 && call(ctx_, [&] { return pdf_font_cid_to_gid(ctx_, desc_, e.cid); }) > 0)
            return e.code;
    return std::nullopt;
}

std::optional<OwnText> layOutInOwnFonts(const std::vector<OwnFontUse>& fonts, const std::string& text,
                                        const OwnSetting& s) {
    const float em = s.size * s.hscale;
    // The space: of the first font that has one that advances (a writer may draw spaces and
    // punctuation in a font of their own), else a third of an em (the usual word space of fonts
    // drawn without space characters).
    std::optional<OwnFont::Code> space;
    size_t spaceFont = 0;
    for (; spaceFont < fonts.size() && !(space = fonts[spaceFont].font->space()); ++spaceFont) {
    }
    const float spaceWidth = (space ? space->advance : 0.333f) * em;

    // Words as their parts between soft hyphens, where a word may break with a hyphen drawn.
    // A code and the font (index into fonts) it belongs to.
    struct Code {
        OwnFont::Code code;
        size_t font = 0;
        float before = 0, after = 0;  // shifts (per em) around it: a combining mark and its letter
    };
    struct Word {
        std::vector<std::vector<Code>> parts;
        std::vector<float> widths;
        bool breakAfter = false;  // a hard line break follows
    };
    std::vector<Word> words;
    std::u32string all = toUtf32(text), cur;
    // One part of a word (between soft hyphens) in codes, each character in the first font of
    // order that draws it.
    auto encodePart = [&](const std::u32string& part, const std::vector<size_t>& order, Word& word) -> bool {
        std::vector<Code> codes;
        float w = 0;
        for (size_t at = 0; at < part.size();) {
            std::optional<std::pair<OwnFont::Code, size_t>> m;
            size_t f = 0;
            for (size_t k = 0; k < order.size() && !m; ++k) m = fonts[f = order[k]].font->match(part, at);
            if (!m) return false;
            Code c{m->first, f};
            if (isCombiningMark(part[at]) && !codes.empty() && codes.back().before == 0) {
                // The mark and the letter before it centred on each other, as wide as the wider.
                Code& letter = codes.back();
                const float a = letter.code.advance, b = c.code.advance, wide = std::max(a, b);
                letter.before = (wide - a) / 2;
                c.before = -(a + b) / 2;
                c.after = (wide - b) / 2;
                w += (letter.before + c.before + c.after) * em;
            }
            codes.push_back(c);
            w += m->first.advance * em;
            at += m->second;
        }
        word.parts.push_back(std::move(codes));
        word.widths.push_back(w);
        return true;
    };
    // A word the paragraph showed in one of its other fonts (small capitals, a code face) is set
    // in that font again.
    auto endWord = [&](bool hard) -> bool {
        if (!cur.empty()) {
            std::u32string plain;
            for (char32_t c : cur)
                if (c != 0xAD) plain += c;
            std::vector<size_t> order;
            if (auto it = s.wordFonts.find(plain); it != s.wordFonts.end() && it->second < fonts.size())
                order.push_back(it->second);
            for (size_t f = 0; f < fonts.size(); ++f) order.push_back(f);
            Word word;
            for (size_t from = 0; from <= cur.size();) {
                size_t soft = std::min(cur.find(char32_t(0xAD), from), cur.size());
                if (soft > from && !encodePart(cur.substr(from, soft - from), order, word)) return false;
                from = soft + 1;
            }
            if (!word.parts.empty()) words.push_back(std::move(word));
            cur.clear();
        }
        if (hard && !words.empty()) words.back().breakAfter = true;
        return true;
    };
    for (char32_t c : all) {
        if (c == '\r') continue;
        if (c == '\n' || isSpace(c)) {
            if (!endWord(c == '\n')) return std::nullopt;
        } else {
            cur += c;
        }
    }
    if (!endWord(false) || words.empty()) return std::nullopt;
    std::optional<Code> hyphen;
    for (size_t f = 0; f < fonts.size() && !hyphen; ++f)
        if (auto m = fonts[f].font->match(U"-", 0)) hyphen = Code{m->first, f};

    // Greedy breaking; justified lines may close their spaces up to two thirds (as typesetters
    // do) to keep a word, and a word breaks at a soft hyphen when its first part fits.
    const float measure = std::max(s.right - s.left, 1.0f);
    const float shrink = s.align == Align::Justify ? 0.66f : 1.0f;
    struct Piece {
        std::vector<Code> codes;
        float width = 0;
    };
    struct Line {
        std::vector<Piece> pieces;
        float words = 0;    // the pieces' widths
        bool last = false;  // ends its paragraph (no stretching)
        float natural(float space) const { return words + float(pieces.size() - 1) * space; }
    };
    std::vector<Line> lines(1);
    // The measure is where the paragraph's longest line ended, which its own layout reached with
    // widths rounded its own way: a line of the same words may come out a hair wider here.
    const float slack = 0.1f * em;
    auto avail = [&] { return measure - (lines.size() == 1 ? s.indent : 0) + slack; };
    auto put = [&](Piece p) {
        lines.back().words += p.width;
        lines.back().pieces.push_back(std::move(p));
    };
    for (const Word& word : words) {
        size_t from = 0;  // the first part not yet placed
        while (from < word.parts.size()) {
            Line& line = lines.back();
            const float used = line.pieces.empty() ? 0 : line.words + float(line.pieces.size()) * spaceWidth * shrink;
            float rest = 0;
            for (size_t k = from; k < word.parts.size(); ++k) rest += word.widths[k];
            if (line.pieces.empty() || used + rest <= avail()) {
                Piece p;
                for (size_t k = from; k < word.parts.size(); ++k)
                    p.codes.insert(p.codes.end(), word.parts[k].begin(), word.parts[k].end());
                p.width = rest;
                put(std::move(p));
                break;
            }
            // The longest head that fits with a hyphen, else the whole word goes to the next line.
            size_t split = 0;
            if (hyphen) {
                float head = 0;
                for (size_t k = from; k + 1 < word.parts.size(); ++k) {
                    head += word.widths[k];
                    if (used + head + hyphen->code.advance * em <= avail()) split = k + 1;
                }
            }
            if (split > from) {
                Piece p;
                for (size_t k = from; k < split; ++k) {
                    p.codes.insert(p.codes.end(), word.parts[k].begin(), word.parts[k].end());
                    p.width += word.widths[k];
                }
                p.codes.push_back(*hyphen);
                p.width += hyphen->code.advance * em;
                put(std::move(p));
                from = split;
            }
            lines.emplace_back();
        }
        if (word.breakAfter) {
            lines.back().last = true;
            lines.emplace_back();
        }
    }
    if (lines.back().pieces.empty()) lines.pop_back();
    if (!lines.empty()) lines.back().last = true;

    OwnText out;
    out.lines = int(lines.size());
    std::string& o = out.ops;
    size_t current = 0;  // the font set by the last Tf
    auto setFont = [&](size_t f) { o += "/" + fonts[f].res + " " + textNumber(s.size) + " Tf\n"; };
    o += "BT\n";
    setFont(0);
    if (std::abs(s.hscale - 1) > 0.001f) o += textNumber(s.hscale * 100) + " Tz\n";
    o += textNumber(s.color[0]) + " " + textNumber(s.color[1]) + " " + textNumber(s.color[2]) + " rg\n";
    out.extent = fz_empty_rect;
    for (size_t k = 0; k < lines.size(); ++k) {
        const Line& l = lines[k];
        const float start = s.left + (k == 0 ? s.indent : 0), natural = l.natural(spaceWidth);
        const size_t gaps = l.pieces.size() - 1;
        float gap = spaceWidth, x = start;
        if (s.align == Align::Justify && gaps > 0 && (!l.last || natural > s.right - start))
            gap = spaceWidth + (s.right - start - natural) / float(gaps);
        else if (s.align == Align::Right)
            x = s.right - natural;
        else if (s.align == Align::Center)
            x = (s.left + s.right - natural) / 2;
        const float y = k < s.baselines.size() ? s.baselines[k]
                        : s.baselines.empty()  ? s.firstBaseline + float(k) * s.pitch
                                               : s.baselines.back() + float(k + 1 - s.baselines.size()) * s.pitch;
        o += "1 0 0 1 " + textNumber(x) + " " + textNumber(-y) + " Tm\n[";
        float width = 0;
        std::string bytes;  // codes of the current font not yet written
        auto flush = [&] {
            if (!bytes.empty()) content::appendHexString(o, bytes);
            bytes.clear();
        };
        for (size_t w = 0; w < l.pieces.size(); ++w) {
            if (w > 0) {
                // The space: its code where its font is the one set, and the rest of the gap as a
                // shift.
                float shift = gap;
                if (space && current == spaceFont) {
                    bytes += space->bytes;
                    shift -= space->advance * em;
                }
                flush();
                if (std::abs(shift) > 0.001f) o += textNumber(-shift / em * 1000) + " ";
                width += gap;
            }
            for (const Code& c : l.pieces[w].codes) {
                if (c.font != current) {
                    flush();
                    o += "] TJ\n";
                    setFont(current = c.font);
                    o += "[";
                }
                if (c.before != 0 || c.after != 0) {
                    flush();
                    if (c.before != 0) o += textNumber(-c.before * 1000) + " ";
                    content::appendHexString(o, c.code.bytes);
                    if (c.after != 0) o += textNumber(-c.after * 1000) + " ";
                    continue;
                }
                bytes += c.code.bytes;
            }
            width += l.pieces[w].width;
        }
        flush();
        o += "] TJ\n";
        out.extent = fz_union_rect(out.extent, fz_make_rect(x, -y - s.size * 0.3f, x + width, -y + s.size));
    }
    o += "ET\n";
    return out;
}

}  // namespace ovpdf::text
