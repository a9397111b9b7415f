/*
 * Lays out UTF-8 text as lines of positioned glyphs. Text is split into paragraphs at newlines;
 * each is measured whole in logical order, broken greedily into lines, and every line is then
 * shaped again by itself, put into visual order and aligned. Measuring and placing share one path:
 * bidi fragments, split further by font, each run shaped by HarfBuzz. The y axis points up with
 * the top of the text at 0, so baselines are negative and fall line by line. The index reordering
 * uses the bidi steps alone and needs no fonts.
 */
#include "text/layout.h"

#include <algorithm>
#include <cmath>

#include "pdfcore/error.h"
#include "pdfcore/strings.h"

namespace ovpdf::text {
namespace {

// Tabs need no entry, as layoutText turns them into spaces before any test is made.
bool isSpace(char32_t c) {
    return c == ' ' || c == 0x3000 || c == 0xA0;
}

// A stretch of text with one bidi level: even levels run left to right, odd ones right to left.
struct Fragment {
    size_t start = 0, len = 0;
    int level = 0;
};

// The callback is told lengths but its start has to be worked out, so next keeps the sum of the
// lengths so far.
struct BidiCollect {
    std::vector<Fragment> frags;
    size_t next = 0;
    bool failed = false;
};

// Called from MuPDF's C code, which a C++ exception must not unwind through. A failed allocation
// is therefore noted in failed, and bidiFragments throws it once the C call has returned.
void onFragment(const uint32_t*, size_t len, int level, int, void* arg) {
    auto* c = static_cast<BidiCollect*>(arg);
    try {
        c->frags.push_back({c->next, len, level});
        c->next += len;
    } catch (...) {
        c->failed = true;
    }
}

// Direction runs of s in logical order. base: in, the paragraph direction (FZ_BIDI_NEUTRAL finds
// it from the first strong character); out, the direction used.
std::vector<Fragment> bidiFragments(fz_context* ctx, const std::u32string& s, fz_bidi_direction& base) {
    BidiCollect c;
    // Returns before base is touched, so a neutral direction stays neutral for empty text.
    if (s.empty()) return {};
    const uint32_t* data = reinterpret_cast<const uint32_t*>(s.data());
    pdfcore::call(ctx, [&] { fz_bidi_fragment_text(ctx, data, s.size(), &base, onFragment, &c, 0); });
    if (c.failed) throw std::bad_alloc();
    // When the fragments do not add up to the whole text they are dropped for a single one in the
    // base direction, so that no character is lost.
    if (c.next != s.size()) return {{0, s.size(), base == FZ_BIDI_RTL ? 1 : 0}};
    return c.frags;
}

// The face stays null where runs are merely reordered, as in reorderIndices; shape needs it set.
struct Run {
    size_t start = 0, len = 0;  // in the shaped text
    int level = 0;
    FacePtr face;
};

// Combining marks, Arabic vowel signs and the zero-width joiners. A font change at one of these
// would part it from its letter and break attachment or joining.
bool isMark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) ||
           c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED) || c == 0x200C || c == 0x200D;
}

// Splits the fragments further where the font changes: a character stays in the current run's
// font when that font has it and it is a space, punctuation shared by scripts, or a mark.
std::vector<Run> fontRuns(FontResolver& fonts, const std::u32string& s, const std::vector<Fragment>& frags) {
    std::vector<Run> runs;
    for (const Fragment& f : frags) {
        // Starting without a face in each fragment keeps a run from crossing a change of
        // direction.
        FacePtr current;
        size_t runStart = f.start;
        for (size_t i = f.start; i < f.start + f.len; ++i) {
            char32_t c = s[i];
            FacePtr want = fonts.forChar(c);
            // The range test comes first because isalnum is defined just for values that fit an
            // unsigned char.
            bool neutral = isSpace(c) || isMark(c) || (c < 0x80 && !std::isalnum(int(c)));
            // Characters that would go to the primary face also stay in a fallback run when its
            // font has them. Such a run thus ends at a character its font lacks, or at a letter
            // that wants yet another font.
            if (current && want != current && (neutral || want == fonts.primary()) && current->covers(c))
                want = current;
            if (!current) {
                current = want;
            } else if (want != current) {
                runs.push_back({runStart, i - runStart, f.level, current});
                runStart = i;
                current = want;
            }
        }
        if (f.len) runs.push_back({runStart, f.start + f.len - runStart, f.level, current});
    }
    return runs;
}

struct Shaped {
    std::vector<hb_glyph_info_t> info;
    std::vector<hb_glyph_position_t> pos;
};

// Shapes s[run] with the whole of s as context (clusters are indices into s).
Shaped shape(const std::u32string& s, const Run& run) {
    Shaped out;
    hb_buffer_t* buf = hb_buffer_create();
    if (!hb_buffer_allocation_successful(buf)) throw std::bad_alloc();
    // At this level clusters stay in order but a mark keeps its own index and is not merged with
    // its base letter.
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // The neighbours outside the run are passed too, so a letter at its edge can still take its
    // joined form.
    hb_buffer_add_codepoints(buf, reinterpret_cast<const hb_codepoint_t*>(s.data()), int(s.size()), unsigned(run.start),
                             int(run.len));
    hb_buffer_set_direction(buf, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Fills in the script and language; the direction set above is left as it is.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(run.face->font(), buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // HarfBuzz records a failed allocation in the buffer and does not report it from hb_shape. The
    // flag is read before the buffer is destroyed, and the throw waits until after.
    bool ok = hb_buffer_allocation_successful(buf);
    if (ok) {
        out.info.assign(info, info + n);
        out.pos.assign(pos, pos + n);
    }
    hb_buffer_destroy(buf);
    if (!ok) throw std::bad_alloc();
    return out;
}

// Advance of each character in logical order (a cluster's whole advance on its first character)
// and whether a character starts a cluster (a line may break before it).
void measure(fz_context* ctx, FontResolver& fonts, const std::u32string& p, fz_bidi_direction base, float size,
             std::vector<float>& adv, std::vector<bool>& clusterStart) {
    adv.assign(p.size(), 0);
    // One entry more than there are characters: the true at the end stops a forward search for a
    // cluster start.
    clusterStart.assign(p.size() + 1, false);
    clusterStart[p.size()] = true;
    auto frags = bidiFragments(ctx, p, base);
    for (const Run& run : fontRuns(fonts, p, frags)) {
        Shaped sh = shape(p, run);
        // Advances are in font units: at size 12 with 1000 units per em, 500 units become 6.
        float scale = size / float(run.face->unitsPerEm());
        for (size_t g = 0; g < sh.info.size(); ++g) {
            size_t c = std::min<size_t>(sh.info[g].cluster, p.size() - 1);
            adv[c] += float(sh.pos[g].x_advance) * scale;
            clusterStart[c] = true;
        }
    }
}

// Reorders runs of one line from logical to visual order (rule L2 of the bidi algorithm).
void visualOrder(std::vector<Run>& runs) {
    if (runs.empty()) return;
    int maxLevel = 0, minOdd = 127;
    for (const Run& r : runs) {
        maxLevel = std::max(maxLevel, r.level);
        if (r.level & 1) minOdd = std::min(minOdd, r.level);
    }
    // For levels 0 1 2 1 0 and runs A B C D E, level 2 reverses C alone and level 1 turns B C D
    // into D C B, giving A D C B E. Without an odd level minOdd stays at 127 and nothing moves.
    for (int level = maxLevel; level >= minOdd && level > 0; --level) {
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < runs.size() && runs[j].level >= level) ++j;
            std::reverse(runs.begin() + long(i), runs.begin() + long(j));
            i = j;
        }
    }
}

std::string utf8Of(const std::u32string& s, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < s.size(); ++i) pdfcore::appendUtf8(out, uint32_t(s[i]));
    return out;
}

// Shapes and places one line (characters line[0..n) of the paragraph) at x = 0.
LaidLine placeLine(fz_context* ctx, FontResolver& fonts, const std::u32string& line, fz_bidi_direction base,
                   float size) {
    LaidLine out;
    auto frags = bidiFragments(ctx, line, base);
    std::vector<Run> runs = fontRuns(fonts, line, frags);
    // Runs alone are reordered. HarfBuzz already returns the glyphs of a right-to-left run from
    // left to right, so the pen can move right throughout.
    visualOrder(runs);
    float pen = 0;
    for (const Run& run : runs) {
        Shaped sh = shape(line, run);
        float scale = size / float(run.face->unitsPerEm());
        std::vector<uint32_t> clusters;
        for (const auto& gi : sh.info) clusters.push_back(gi.cluster);
        // In a right-to-left run the clusters arrive in descending order; sorted, the next entry
        // tells where a cluster's characters end.
        std::sort(clusters.begin(), clusters.end());
        clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
        std::vector<bool> given(clusters.size(), false);
        for (size_t g = 0; g < sh.info.size(); ++g) {
            PlacedGlyph pg;
            pg.face = run.face;
            pg.gid = sh.info[g].codepoint;
            pg.x = pen + float(sh.pos[g].x_offset) * scale;
            pg.y = float(sh.pos[g].y_offset) * scale;
            size_t k =
                size_t(std::lower_bound(clusters.begin(), clusters.end(), sh.info[g].cluster) - clusters.begin());
            // The first glyph of a cluster gets its whole text and the rest get none, so each
            // character is read back once. An "fi" ligature at cluster 3 with the next cluster at
            // 5 carries characters 3 and 4.
            if (!given[k]) {
                given[k] = true;
                size_t end = k + 1 < clusters.size() ? clusters[k + 1] : run.start + run.len;
                pg.text = utf8Of(line, sh.info[g].cluster, end);
            }
            pen += float(sh.pos[g].x_advance) * scale;
            out.glyphs.push_back(std::move(pg));
        }
    }
    out.left = 0;
    out.right = pen;
    return out;
}

void alignLine(LaidLine& line, Align align, float width, bool lastOfParagraph, bool rtl) {
    float used = line.right - line.left;
    float dx = 0;
    if (align == Align::Justify && !lastOfParagraph) {
        int spaces = 0;
        for (const auto& g : line.glyphs)
            if (g.text == " ") ++spaces;
        float extra = width - used;
        if (spaces > 0 && extra > 0) {
            // With width 200, 180 used and 4 spaces, each space adds 5, so glyphs after the second
            // one move by 10. The shift grows after the space is placed, which widens the gap
            // behind it.
            float each = extra / float(spaces), shift = 0;
            for (auto& g : line.glyphs) {
                g.x += shift;
                if (g.text == " ") shift += each;
            }
            line.right += extra;
            return;
        }
    }
    // Reached for a justified line that was not stretched: it goes to the right edge in a
    // right-to-left paragraph and stays at the left otherwise.
    if (align == Align::Right || (align == Align::Justify && rtl)) dx = width - used;
    if (align == Align::Center) dx = (width - used) / 2;
    for (auto& g : line.glyphs) g.x += dx;
    line.left += dx;
    line.right += dx;
}

}  // namespace

std::vector<size_t> reorderIndices(fz_context* ctx, const std::u32string& line, std::optional<bool> rtl) {
    fz_bidi_direction base = !rtl ? FZ_BIDI_NEUTRAL : *rtl ? FZ_BIDI_RTL : FZ_BIDI_LTR;
    std::vector<Run> runs;
    for (const Fragment& f : bidiFragments(ctx, line, base)) runs.push_back({f.start, f.len, f.level, nullptr});
    visualOrder(runs);
    std::vector<size_t> out;
    out.reserve(line.size());
    for (const Run& r : runs) {
        size_t from = out.size();
        // Indices go in logically and are reversed for an odd level: two Latin letters followed by
        // two Hebrew ones in a left-to-right line give 0 1 3 2.
        for (size_t i = r.start; i < r.start + r.len; ++i) out.push_back(i);
        if (r.level & 1) std::reverse(out.begin() + long(from), out.end());
    }
    return out;
}

std::u32string toUtf32(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        int c = 0;
        int n = fz_chartorune(&c, utf8.c_str() + i);
        // Moving on by at least one byte guarantees that the loop ends.
        i += n > 0 ? size_t(n) : 1;
        out.push_back(char32_t(c));
    }
    return out;
}

fz_rect LaidText::extent() const {
    fz_rect r = fz_make_rect(0, 0, 0, 0);
    bool any = false;
    for (const auto& l : lines) {
        if (l.glyphs.empty()) continue;
        // The first line with glyphs replaces the initial 0; otherwise a line starting at 40 would
        // still give a box from 0. Lines without glyphs count for the height alone.
        r.x0 = any ? std::min(r.x0, l.left) : l.left;
        r.x1 = any ? std::max(r.x1, l.right) : l.right;
        any = true;
    }
    float bottom = lines.empty() ? 0 : lines.back().baseline - descent;
    r.y0 = std::min(bottom, -ascent);
    r.y1 = 0;
    return r;
}

LaidText layoutText(fz_context* ctx, FontResolver& fonts, const std::string& utf8, float width,
                    const LayoutStyle& style) {
    LaidText out;
    out.size = style.size;
    out.lineHeight = style.size * style.lineHeight;
    FacePtr primary = fonts.primary();
    out.ascent = primary->ascender() * style.size;
    out.descent = -primary->descender() * style.size;

    std::u32string all = toUtf32(utf8);
    for (char32_t& c : all)
        if (c == '\t') c = ' ';
    // Starting with one paragraph means that empty text still gives a line, and a closing newline
    // gives an empty one after it.
    std::vector<std::u32string> paragraphs(1);
    for (char32_t c : all) {
        if (c == '\n')
            paragraphs.emplace_back();
        else
            paragraphs.back().push_back(c);
    }

    float baseline = -out.ascent;
    bool firstParagraph = true;
    for (const std::u32string& p : paragraphs) {
        fz_bidi_direction base = FZ_BIDI_NEUTRAL;
        std::vector<float> adv;
        std::vector<bool> starts;
        // Called for the direction it writes to base; the fragments are not used. Fixing it here
        // gives all lines of the paragraph the same direction, even one that begins with a word in
        // another script.
        if (!p.empty()) bidiFragments(ctx, p, base);
        if (base == FZ_BIDI_NEUTRAL) base = FZ_BIDI_LTR;
        bool rtl = base == FZ_BIDI_RTL;
        if (firstParagraph) out.rtl = rtl;
        firstParagraph = false;
        measure(ctx, fonts, p, base, style.size, adv, starts);

        size_t pos = 0;
        // The body runs at least once, so an empty paragraph takes up a line.
        do {
            size_t end = p.size();
            float w = 0;
            size_t lastBreak = std::u32string::npos;
            for (size_t i = pos; i < p.size(); ++i) {
                // A break falls before the first character after spaces, which leaves the spaces
                // at the end of the upper line.
                if (i > pos && isSpace(p[i - 1]) && !isSpace(p[i])) lastBreak = i;
                float nw = w + adv[i];
                // Spaces may run past the edge and do not force a break, and 0.01 absorbs rounding
                // in the sum. With advances of 10 and width 50, "aaaa bbbb" overflows at the first
                // b (60) and breaks there.
                if (style.wrap && !isSpace(p[i]) && nw > width + 0.01f && i > pos) {
                    if (lastBreak != std::u32string::npos) {
                        end = lastBreak;
                    } else {
                        // A word too long for the line is cut at the nearest cluster start going
                        // back.
                        end = i;
                        while (end > pos && !starts[end]) --end;
                        if (end == pos) {
                            // Even the first cluster is wider than the line: it is taken whole, so
                            // that pos moves on and the loop ends.
                            end = i + 1;
                            while (end < p.size() && !starts[end]) ++end;
                        }
                    }
                    break;
                }
                w = nw;
            }
            size_t visibleEnd = end;
            while (visibleEnd > pos && isSpace(p[visibleEnd - 1])) --visibleEnd;
            // The line is shaped afresh without its trailing spaces, since a break changes joining
            // and visual order; the spaces therefore do not count in the alignment.
            LaidLine line = placeLine(ctx, fonts, p.substr(pos, visibleEnd - pos), base, style.size);
            bool last = end >= p.size();
            alignLine(line, style.align, width, last, rtl);
            line.baseline = baseline;
            // Added and not assigned, because y already holds the glyph's own offset from shaping.
            for (auto& g : line.glyphs) g.y += baseline;
            out.lines.push_back(std::move(line));
            baseline -= out.lineHeight;
            pos = end;
        } while (pos < p.size());
    }
    return out;
}

}  // namespace ovpdf::text
