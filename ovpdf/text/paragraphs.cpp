#include "text/paragraphs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "content/image_shield.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "text/arabic_forms.h"
#include "text/layout.h"

using pdfcore::call;

namespace ovpdf::text {
namespace {

// Glyph origins are matched on a grid of 1/64 pt, the precision both the interpreter and the
// structured-text device carry them with.
int64_t originKey(fz_point p) {
    int64_t x = int64_t(std::llround(p.x * 64)), y = int64_t(std::llround(p.y * 64));
    return (x << 32) ^ (y & 0xFFFFFFFF);
}

// Forwards text to the structured-text device and remembers where invisible glyphs (text that
// reaches ignore_text: render mode 3) start.
struct VisibilityDevice {
    fz_device super;
    fz_device* target;
    std::unordered_set<int64_t>* invisible;
    int failed;
};

void record(VisibilityDevice* d, const fz_text* text, fz_matrix ctm) noexcept {
    try {
        for (const fz_text_span* span = text->head; span; span = span->next)
            for (int i = 0; i < span->len; ++i)
                d->invisible->insert(originKey(fz_transform_point_xy(span->items[i].x, span->items[i].y, ctm)));
    } catch (...) {
        d->failed = 1;
    }
}

void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    fz_fill_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, ctm, cs, color, alpha, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    fz_stroke_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, st, ctm, cs, color, alpha, cp);
}
void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    fz_clip_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, ctm, scissor);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, st, ctm, scissor);
}
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    auto* d = reinterpret_cast<VisibilityDevice*>(dev);
    record(d, text, ctm);
    fz_ignore_text(ctx, d->target, text, ctm);
}
// Everything else passes through as well: the text device keeps a stack of clips, masks, groups
// and tiles, and a pop it never saw pushed would make it stop reading the page.
fz_device* targetOf(fz_device* dev) {
    return reinterpret_cast<VisibilityDevice*>(dev)->target;
}
void popClip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, targetOf(dev));
}
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    fz_clip_path(ctx, targetOf(dev), path, evenOdd, ctm, scissor);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_path(ctx, targetOf(dev), path, st, ctm, scissor);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    fz_clip_image_mask(ctx, targetOf(dev), image, ctm, scissor);
}
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    fz_begin_mask(ctx, targetOf(dev), area, luminosity, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    fz_end_mask(ctx, targetOf(dev));
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    fz_begin_group(ctx, targetOf(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, targetOf(dev));
}
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int id) {
    return fz_begin_tile_id(ctx, targetOf(dev), area, view, xstep, ystep, ctm, id);
}
void endTile(fz_context* ctx, fz_device* dev) {
    fz_end_tile(ctx, targetOf(dev));
}

fz_device* newVisibilityDevice(fz_context* ctx, fz_device* target, std::unordered_set<int64_t>* invisible) {
    auto* d = fz_new_derived_device(ctx, VisibilityDevice);
    d->super.fill_text = fillText;
    d->super.stroke_text = strokeText;
    d->super.clip_text = clipText;
    d->super.clip_stroke_text = clipStrokeText;
    d->super.ignore_text = ignoreText;
    d->super.pop_clip = popClip;
    d->super.clip_path = clipPath;
    d->super.clip_stroke_path = clipStrokePath;
    d->super.clip_image_mask = clipImageMask;
    d->super.begin_mask = beginMask;
    d->super.end_mask = endMask;
    d->super.begin_group = beginGroup;
    d->super.end_group = endGroup;
    d->super.begin_tile = beginTile;
    d->super.end_tile = endTile;
    d->target = target;
    d->invisible = invisible;
    d->failed = 0;
    return &d->super;
}

bool isLetter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool nameSays(const std::string& name, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

struct Line {
    fz_rect box = fz_empty_rect;
    std::vector<const fz_stext_char*> chars;
    fz_point dir{1, 0};  // the baseline's direction
};

// Letters counted as text is read: the text runs right to left when most of its letters are of
// right-to-left scripts.
struct Direction {
    int letters = 0, rtlLetters = 0;
    void add(int c) {
        if (isRtlLetter(c))
            ++rtlLetters, ++letters;
        else if (isLetter(c))
            ++letters;
    }
    void add(const Line& l) {
        for (const fz_stext_char* ch : l.chars) add(ch->c);
    }
    bool rtl() const { return letters > 0 && rtlLetters * 2 > letters; }
};

// Two lines written in opposite directions, each clearly (four of five letters): they belong to
// different paragraphs, a paragraph having one direction.
bool oppositeDirections(const Line& a, const Line& b) {
    Direction da, db;
    da.add(a);
    db.add(b);
    auto clearly = [](const Direction& d, bool rtl) {
        int those = rtl ? d.rtlLetters : d.letters - d.rtlLetters;
        return d.letters >= 2 && those * 5 >= d.letters * 4;
    };
    return (clearly(da, true) && clearly(db, false)) || (clearly(da, false) && clearly(db, true));
}

bool isSpace(int c) {
    return c == ' ' || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000 || c < 0x20;
}

// A word gap: more than this share of the font's space between two glyphs; between two letters of
// a joined script, more than this share of the size.
constexpr float kWordGap = 0.5f, kJoinedWordGap = 0.12f;

// The width of the space of each font met (in ems), for telling word gaps from the spacing
// between letters. A font without a space (a subset of the glyphs a document uses) counts as one
// with a common space of a quarter em; widths are kept within usual bounds.
class SpaceWidths {
public:
    // Whether b, drawn right after a, stands a word gap away from it along a's baseline (on either
    // side: text drawn right to left leaves its gaps to the left).
    bool gapBetween(fz_context* ctx, const fz_stext_char& a, const fz_stext_char& b) {
        fz_point u = {a.quad.lr.x - a.quad.ll.x, a.quad.lr.y - a.quad.ll.y};
        float len = std::hypot(u.x, u.y);
        if (len < 1e-3f) return false;
        u = {u.x / len, u.y / len};
        auto along = [&](fz_point p) { return p.x * u.x + p.y * u.y; };
        float a0 = along(a.quad.ll), a1 = along(a.quad.lr);
        float b0 = std::min(along(b.quad.ll), along(b.quad.lr)), b1 = std::max(along(b.quad.ll), along(b.quad.lr));
        float gap = std::max(b0 - a1, a0 - b1);
        float size = std::max(a.size, 1.0f);
        // Letters of a joined script touch inside a word, whatever their font's space is (a subset
        // may map the space to another glyph): a clear gap between two of them is a word gap.
        if (isRtlLetter(a.c) && isRtlLetter(b.c) && gap > kJoinedWordGap * size) return true;
        return gap > kWordGap * widthOf(ctx, a.font) * size;
    }

    // Whether a space character drawn between a and b (a or b nullptr: at the line's start or end)
    // stands where a space between them would: writers that draw the spaces of a right-to-left
    // line on their own leave the structured text with spaces far from the letters around them.
    static bool spaceBetween(const fz_stext_char* a, const fz_stext_char& space, const fz_stext_char* b) {
        if (!a || !b) return true;
        fz_rect ra = fz_rect_from_quad(a->quad), rb = fz_rect_from_quad(b->quad), rs = fz_rect_from_quad(space.quad);
        float slack = std::max(a->size, 1.0f);
        float lo = std::min(ra.x0, rb.x0) - slack, hi = std::max(ra.x1, rb.x1) + slack;
        float mid = (rs.x0 + rs.x1) / 2;
        // Only lines along x are judged; others keep their spaces.
        if (std::abs(a->quad.lr.y - a->quad.ll.y) > 0.01f * std::max(1.0f, a->quad.lr.x - a->quad.ll.x)) return true;
        return mid >= lo && mid <= hi;
    }

private:
    float widthOf(fz_context* ctx, fz_font* font) {
        auto it = widths_.find(font);
        if (it != widths_.end()) return it->second;
        float w = 0.25f;
        if (font && !font->t3procs) {
            int gid = call(ctx, [&] { return fz_encode_character(ctx, font, ' '); });
            if (gid > 0) w = std::clamp(call(ctx, [&] { return fz_advance_glyph(ctx, font, gid, 0); }), 0.2f, 0.6f);
        }
        widths_.emplace(font, w);
        return w;
    }
    std::map<fz_font*, float> widths_;
};

template <class K>
K mostCommon(const std::map<K, int>& counts, K fallback) {
    int best = -1;
    for (const auto& [k, n] : counts)
        if (n > best) best = n, fallback = k;
    return fallback;
}

std::string alignOf(const std::vector<Line>& lines, bool rtl) {
    if (lines.size() < 2) return rtl ? "right" : "left";
    auto within = [](float a, float b) { return std::abs(a - b) <= 1.0f; };
    bool lefts = true, rights = true, centres = true, rightsButLast = true;
    const Line& first = lines.front();
    // A first line set in from the left edge, reaching as far right as the next: a first-line
    // indent, which leaves the paragraph's left edge to the lines after it.
    float leftEdge = first.box.x0;
    if (!rtl && first.box.x0 > lines[1].box.x0 + 1.0f && first.box.x1 >= lines[1].box.x1 - 1.0f)
        leftEdge = lines[1].box.x0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (!within(l.box.x0, leftEdge)) lefts = false;
        if (!within(l.box.x1, first.box.x1)) {
            rights = false;
            if (i + 1 < lines.size()) rightsButLast = false;
        }
        if (!within((l.box.x0 + l.box.x1) / 2, (first.box.x0 + first.box.x1) / 2)) centres = false;
    }
    if (lefts && rights) return "justify";
    if (lines.size() > 2 && lefts && rightsButLast) return "justify";
    if (lines.size() > 2 && rtl && rights) {
        bool leftsButLast = true;
        for (size_t i = 1; i + 1 < lines.size(); ++i)
            if (!within(lines[i].box.x0, first.box.x0)) leftsButLast = false;
        if (leftsButLast) return "justify";
    }
    if (lefts) return "left";
    if (rights) return "right";
    if (centres) return "center";
    return rtl ? "right" : "left";
}

std::string logicalText(fz_context* ctx, const Line& l, bool rtl) {
    std::string s;
    for (char32_t c : logicalLine(ctx, l.chars, rtl)) appendPageChar(s, uint32_t(c));
    return s;
}

// How far the line's first word reaches along its direction, and where its baseline lies (defined
// with the line measures below).
float firstWordOf(const Line& l, bool rtl);
float baselineOf(const Line& l);

// Lines read in a frame (see Paragraph::frame) become a paragraph in page space through toWire.
Paragraph makeParagraph(fz_context* ctx, const std::vector<Line>& lines, bool invisible, fz_matrix toWire) {
    Paragraph p;
    fz_rect box = fz_empty_rect;
    std::map<fz_font*, int> fonts;
    std::map<float, int> sizes;
    std::map<int, int> colors;
    Direction direction;
    for (const Line& l : lines) {
        box = fz_union_rect(box, l.box);
        for (const fz_stext_char* ch : l.chars) {
            fonts[ch->font]++;
            sizes[std::round(ch->size * 10) / 10]++;
            colors[ch->color]++;
            direction.add(ch->c);
        }
    }
    p.rtl = direction.rtl();
    float width = box.x1 - box.x0;
    p.size = mostCommon(sizes, 0.0f);
    float limit = std::min(0.15f * width, 2 * std::max(p.size, 1.0f));
    std::vector<std::string> texts;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        std::string s = logicalText(ctx, l, p.rtl);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        size_t lead = s.find_first_not_of(' ');
        s = lead == std::string::npos ? "" : s.substr(lead);
        if (i > 0) {
            // A line break where the line before ended short, with room for this line's first word:
            // a line that was wrapped only ends short by less than that.
            // Lines on one baseline (a number and its title in a table of contents) stand side by
            // side: a space between them.
            const Line& prev = lines[i - 1];
            float gap = p.rtl ? prev.box.x0 - box.x0 : box.x1 - prev.box.x1;
            bool wrapped = gap <= firstWordOf(l, p.rtl) + 0.3f * std::max(p.size, 1.0f);
            bool beside = std::abs(baselineOf(l) - baselineOf(prev)) <= 0.3f * std::max(p.size, 1.0f);
            p.text += gap > limit && !wrapped && !beside ? "\n" : " ";
        }
        p.text += s;
        texts.push_back(std::move(s));
    }
    fz_font* font = mostCommon(fonts, static_cast<fz_font*>(nullptr));
    if (font) {
        p.font = call(ctx, [&] { return fz_font_name(ctx, font); });
        p.bold = call(ctx, [&] { return fz_font_is_bold(ctx, font); }) ||
                 nameSays(p.font, {"Bold", "Black", "Heavy", "Semibold", "SemiBold", "Demi"});
        p.italic = call(ctx, [&] { return fz_font_is_italic(ctx, font); }) || nameSays(p.font, {"Italic", "Oblique"});
    }
    int rgb = mostCommon(colors, 0);
    p.color = {float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255};
    p.align = alignOf(lines, p.rtl);
    p.bbox = pdfcore::normalized(fz_transform_rect(box, toWire));
    p.frame = fz_invert_matrix(toWire);
    fz_point along = fz_transform_vector(fz_make_point(1, 0), toWire);
    p.angle = (int(std::lround(std::atan2(along.y, along.x) * 2 / M_PI)) + 4) % 4 * 90;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        Paragraph::LineShape shape;
        shape.box = pdfcore::normalized(fz_transform_rect(l.box, toWire));
        shape.chars = int(l.chars.size());
        shape.text = std::move(texts[i]);
        // The line's start as shown: its leftmost origin (the first character for left-to-right
        // writing, the last one drawn for right-to-left writing drawn in visual order).
        const fz_stext_char* start = l.chars.front();
        for (const fz_stext_char* ch : l.chars) {
            p.origins.push_back(fz_transform_point(ch->origin, toWire));
            if (ch->origin.x < start->origin.x) start = ch;
        }
        shape.origin = fz_transform_point(start->origin, toWire);
        p.lines.push_back(shape);
    }
    p.scanned = invisible;
    return p;
}

fz_rect charBox(const fz_stext_char* ch) {
    return fz_rect_from_quad(ch->quad);
}

// A character a paragraph may start with: a capital, a digit, a bullet, a dash, an opening quote
// or bracket, or a letter of a script without cases. Small letters continue a sentence, and other
// signs (a closing brace, an operator) are no sign of a paragraph either.
bool startsSentence(int c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c >= 0xC0 && c <= 0xDE) return c != 0xD7;  // Latin-1 capitals
    // Latin Extended-A: capitals on even codes, but on odd ones from U+0139 to U+0148 and U+0179 to U+017E.
    if (c >= 0x100 && c <= 0x17F)
        return ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) ? (c & 1) == 1 : (c & 1) == 0 && c != 0x138;
    if (c >= 0x391 && c <= 0x3A9) return true;                        // Greek capitals
    if (c >= 0x400 && c <= 0x42F) return true;                        // Cyrillic capitals
    if (isRtlLetter(c) || (c >= 0x3040 && c <= 0x9FFF)) return true;  // scripts without cases
    // Opening quotes and brackets, dashes and bullets.
    static constexpr int opening[] = {'"',    '\'',   '(',    '[',    '-',    '*',    0x2018,
                                      0x201C, 0xAB,   0xBF,   0xA1,   0x2013, 0x2014, 0x2022,
                                      0x2023, 0x2043, 0x25AA, 0x25CF, 0x25E6, 0x25A0, 0x2219};
    return std::find(std::begin(opening), std::end(opening), c) != std::end(opening);
}

// A character a sentence may end with, before closing quotes and brackets.
bool endsSentence(int c) {
    return c == '.' || c == '!' || c == '?' || c == ':' || c == 0x061F || c == 0x06D4 || c == 0x3002 || c == 0x2026;
}
bool closesQuote(int c) {
    return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x201D || c == 0x2019 || c == 0xBB;
}

// One line measured along its writing direction, mirrored for right-to-left text, so that its
// start is where its text begins and its end where it ends.
struct Measure {
    float start = 0, end = 0, baseline = 0, size = 0, firstWord = 0;
    int first = ' ', last = ' ';  // its first and last characters as read (not spaces)
    // Where the text after a list item's marker starts ("•", "–", "3." or "3)" set off from it),
    // when the line starts with one; NAN otherwise.
    float itemText = NAN;
    bool strongMarker = false;  // a bullet sign, which no wrapped line of running text starts with
};

// Whether word (a line's first) marks a list item: a bullet sign (strong), or a dash, an asterisk,
// or a number of up to three digits closed by "." or ")" (which running text may start a line with
// too).
bool listMarker(const std::u32string& word, bool& strong) {
    static constexpr char32_t bullets[] = {0x2022, 0x2023, 0x2043, 0x2219, 0x25AA, 0x25AB, 0x25CF, 0x25CB,
                                           0x25E6, 0x25A0, 0x25A1, 0x25BA, 0x25B8, 0x27A2, 0x2713, 0xB7};
    strong = word.size() == 1 && std::find(std::begin(bullets), std::end(bullets), word[0]) != std::end(bullets);
    if (strong) return true;
    if (word == U"-" || word == U"*" || word == U"\u2013" || word == U"\u2014") return true;
    if (word.size() < 2 || word.size() > 4 || (word.back() != U'.' && word.back() != U')')) return false;
    return std::all_of(word.begin(), word.end() - 1, [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

Measure measureLine(const Line& l, bool rtl) {
    Measure m;
    m.start = rtl ? -l.box.x1 : l.box.x0;
    m.end = rtl ? -l.box.x0 : l.box.x1;
    std::map<float, int> sizes;
    std::vector<float> baselines;
    struct Span {
        float from, to;
        int c;
    };
    std::vector<Span> spans;
    for (const fz_stext_char* ch : l.chars) {
        if (ch->c == ' ') continue;
        sizes[std::round(ch->size * 10) / 10]++;
        baselines.push_back(ch->origin.y);
        fz_rect r = fz_rect_from_quad(ch->quad);
        spans.push_back(rtl ? Span{-r.x1, -r.x0, ch->c} : Span{r.x0, r.x1, ch->c});
    }
    m.size = std::max(mostCommon(sizes, 0.0f), 1.0f);
    if (spans.empty()) return m;
    std::nth_element(baselines.begin(), baselines.begin() + long(baselines.size() / 2), baselines.end());
    m.baseline = baselines[baselines.size() / 2];
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    m.first = spans.front().c;
    // The last character as read: the one that ends furthest along, closing quotes looked through.
    const Span* lastSpan = &spans.front();
    for (const Span& sp : spans)
        if (sp.to >= lastSpan->to) lastSpan = &sp;
    m.last = lastSpan->c;
    for (auto it = spans.rbegin(); it != spans.rend() && closesQuote(m.last); ++it)
        if (!closesQuote(it->c)) m.last = it->c;
    // The first word: characters that follow each other without a space between them.
    float wordEnd = spans.front().to;
    std::u32string word(1, char32_t(spans.front().c));
    size_t k = 1;
    for (; k < spans.size() && spans[k].from - wordEnd < 0.2f * m.size; ++k) {
        wordEnd = std::max(wordEnd, spans[k].to);
        word.push_back(char32_t(spans[k].c));
    }
    m.firstWord = wordEnd - spans.front().from;
    if (k < spans.size() && listMarker(word, m.strongMarker)) m.itemText = spans[k].from;
    return m;
}

float firstWordOf(const Line& l, bool rtl) {
    return measureLine(l, rtl).firstWord;
}

float baselineOf(const Line& l) {
    return measureLine(l, false).baseline;
}

bool isHorizontal(const Line& l) {
    return std::abs(l.dir.x - 1) <= 0.01f && std::abs(l.dir.y) <= 0.01f;
}

// Whether the text device's next block goes on with the lines of the one before: it starts a
// block where a line starts elsewhere than the line above, which a first-line indent, a hanging
// indent or centred lines do inside one paragraph. The two lines must follow each other at the
// blocks' line spacing, in the same size and over the same width, and the upper one must have
// been wrapped (the lower one's first word would not have fitted after it) or both be centred on
// one axis; splitBlock then finds where paragraphs start.
bool continuesBlock(const std::vector<Line>& above, const std::vector<Line>& below) {
    if (above.empty() || below.empty()) return false;
    const Line &upper = above.back(), &lower = below.front();
    if (!isHorizontal(upper) || !isHorizontal(lower)) return false;
    if (oppositeDirections(upper, lower)) return false;
    Direction direction;
    direction.add(upper);
    direction.add(lower);
    const bool rtl = direction.rtl();
    Measure a = measureLine(upper, rtl), b = measureLine(lower, rtl);
    float size = std::min(a.size, b.size);
    if (std::max(a.size, b.size) > 1.2f * size) return false;
    float step = b.baseline - a.baseline;
    if (step <= 0.5f * size || step > 1.5f * size) return false;
    if (above.size() >= 2 && step > 1.3f * (a.baseline - measureLine(above[above.size() - 2], rtl).baseline) + 0.5f)
        return false;
    if (below.size() >= 2 && step > 1.3f * (measureLine(below[1], rtl).baseline - b.baseline) + 0.5f) return false;
    float overlap = std::min(a.end, b.end) - std::max(a.start, b.start);
    if (overlap < 0.5f * std::min(a.end - a.start, b.end - b.start)) return false;
    if (std::abs((a.start + a.end) / 2 - (b.start + b.end) / 2) <= 1.0f) return true;
    float right = a.end;
    for (const Line& l : below)
        if (isHorizontal(l)) right = std::max(right, measureLine(l, rtl).end);
    return right - a.end < b.firstWord + 0.3f * size;
}

// The lines of one structured-text block divided into paragraphs. The text device puts lines
// into one block as long as they follow each other closely, so paragraphs set without space
// between them come as one block. A paragraph starts where
// - the size of the text changes, or the baselines lie clearly further apart than around them;
// - a line starts with a first-line indent and the line before it sits at the block's edge, or
//   the first line of a hanging indent stands out of the block's edge, with a sign that the line
//   before ends the paragraph (it ends short of the edge, or ends a sentence before one starts);
// - in justified text, a line ends clearly short of the edge and the next one starts a sentence;
// - in ragged text, the next line's first word would have fitted after a line that ends a
//   sentence, and the next line starts one;
// - a centred line follows one that is not centred, or the other way round;
// - a list item starts (a line whose first word is a bullet, a dash or a number closed by "." or
//   ")"), or the running text goes on after one.
// Lines of one wrapped paragraph stay together: ragged lines end short on their own, a hanging
// indent's lines sit beside each other, centred and right-aligned lines move at both edges.
std::vector<std::vector<Line>> splitBlock(const std::vector<Line>& lines) {
    std::vector<std::vector<Line>> out;
    if (lines.empty()) return out;
    size_t n = lines.size();
    bool horizontal = true;
    Direction direction;
    for (const Line& l : lines) {
        horizontal = horizontal && isHorizontal(l);
        direction.add(l);
    }
    if (n < 2 || !horizontal) {
        out.push_back(lines);
        return out;
    }
    const bool rtl = direction.rtl();
    std::vector<Measure> m;
    for (const Line& l : lines) m.push_back(measureLine(l, rtl));

    constexpr float tol = 1.0f;
    // List items: a line that starts with a marker starts one, and the lines below it that start
    // where its text does go on with it. itemText: where the text of the item a line belongs to
    // starts, itemMarker where its marker does (NAN: running text).
    std::vector<float> itemText(n, NAN), itemMarker(n, NAN);
    for (size_t i = 0; i < n; ++i) {
        if (!std::isnan(m[i].itemText)) {
            itemText[i] = m[i].itemText;
            itemMarker[i] = m[i].start;
        } else if (i > 0 && !std::isnan(itemText[i - 1]) && std::abs(m[i].start - itemText[i - 1]) <= tol) {
            itemText[i] = itemText[i - 1];
            itemMarker[i] = itemMarker[i - 1];
        }
    }
    // The edge of the running text is found among its own lines when it has some, so that a list's
    // marker column does not hide the first-line indent of the text around it.
    size_t running = size_t(std::count_if(itemText.begin(), itemText.end(), [](float t) { return std::isnan(t); }));
    auto counted = [&](size_t i) { return running < 2 || std::isnan(itemText[i]); };
    // The block's edge where lines start: the start most lines share (the leftmost of equals).
    float left = m[0].start;
    size_t atLeft = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!counted(i)) continue;
        size_t count = 0;
        for (size_t j = 0; j < n; ++j)
            if (counted(j) && std::abs(m[i].start - m[j].start) <= tol) ++count;
        if (count > atLeft || (count == atLeft && m[i].start < left)) left = m[i].start, atLeft = count;
    }
    float right = m[0].end, leftmost = m[0].start;
    for (const Measure& a : m) right = std::max(right, a.end), leftmost = std::min(leftmost, a.start);
    float width = right - leftmost;
    size_t atRight = 0, centred = 0;
    float middle = (leftmost + right) / 2;
    for (const Measure& a : m) {
        if (right - a.end <= tol) ++atRight;
        if (std::abs((a.start + a.end) / 2 - middle) <= 1.5f) ++centred;
    }
    bool edge = atLeft >= 2 && float(atLeft) >= 0.4f * float(running < 2 ? n : running);
    bool justified = edge && atRight >= 3 && float(atRight) * 2 >= float(n);
    bool centredBlock = float(centred) >= 0.8f * float(n);
    auto atEdge = [&](size_t i) { return std::abs(m[i].start - left) <= tol; };
    auto centredInset = [&](size_t i) {
        return m[i].start > leftmost + m[i].size && right - m[i].end > m[i].size &&
               std::abs((m[i].start + m[i].end) / 2 - middle) <= 1.5f;
    };
    // Baseline steps between neighbours going down the page; lines on one baseline are one row.
    auto step = [&](size_t i) { return m[i].baseline - m[i - 1].baseline; };
    auto downStep = [&](size_t i) { return i >= 1 && i < n && step(i) > 0.5f * std::min(m[i].size, m[i - 1].size); };

    // The block's usual line pitch: the middle one of its steps down.
    std::vector<float> steps;
    for (size_t i = 1; i < n; ++i)
        if (downStep(i)) steps.push_back(step(i));
    std::sort(steps.begin(), steps.end());
    float usualPitch = steps.empty() ? 0 : steps[steps.size() / 2];

    auto breaksBefore = [&](size_t i) {
        const Measure &a = m[i - 1], &b = m[i];
        if (!downStep(i)) return false;
        if (oppositeDirections(lines[i - 1], lines[i])) return true;
        float size = std::min(a.size, b.size);
        if (std::max(a.size, b.size) > 1.2f * size) return true;
        // A gap: the step is clearly larger than the steps beside it and than the block's usual
        // pitch (a step beside it may be short: a tall sign drawn on its own line).
        float pitch = 0;
        if (downStep(i - 1)) pitch = step(i - 1);
        if (downStep(i + 1)) pitch = pitch > 0 ? std::min(pitch, step(i + 1)) : step(i + 1);
        if (pitch > 0 && step(i) > 1.3f * std::max(pitch, usualPitch) + 0.5f) return true;
        // A list item is a paragraph of its own: it starts at its marker (a dash or a number only
        // after a line that ends short or ends a sentence or clause), lines at its text go on with
        // it, and a line elsewhere after it starts the running text again.
        if (!std::isnan(b.itemText)) {
            if (b.strongMarker || endsSentence(a.last) || a.last == ';' || a.last == ',' || right - a.end > size)
                return true;
        } else if (!std::isnan(itemText[i])) {
            return false;
        } else if (!std::isnan(itemText[i - 1]) && std::abs(b.start - itemMarker[i - 1]) > tol) {
            return true;
        }
        if (centredBlock) return false;
        bool sentence = endsSentence(a.last) && startsSentence(b.first);
        float room = right - a.end;
        bool fits = room > b.firstWord + 0.8f * size;
        // A centred line beside one that is not, the upper one not wrapped.
        if (centredInset(i - 1) != centredInset(i) && fits) return true;
        if (!edge) return false;
        bool aShort = justified ? room > size : fits;
        // A row of cells (lines side by side on one baseline, a table's) after a line of its own
        // that ends short or ends a sentence: wrapped text never sets two lines on one baseline.
        bool rowBelow = i + 1 < n && std::abs(step(i + 1)) <= 0.5f * size;
        bool rowAbove = i >= 2 && std::abs(step(i - 1)) <= 0.5f * size;
        if (rowBelow && !rowAbove && (aShort || sentence)) return true;
        // A first-line indent: a line that starts in from the edge after one at it, not followed
        // by lines that start where it does (a block of indented lines, a hanging indent's).
        float indent = b.start - left;
        bool alone = i + 1 >= n || !downStep(i + 1) || std::abs(m[i + 1].start - b.start) > tol;
        if (indent >= 0.7f * size && indent <= 0.35f * width && a.start <= left + tol && alone &&
            startsSentence(b.first) && (aShort || sentence))
            return true;
        // The first line of a hanging indent, standing out of the edge after a line at it.
        if (left - b.start >= 0.7f * size && atEdge(i - 1) && (aShort || sentence) && startsSentence(b.first))
            return true;
        if (!atEdge(i - 1) || !atEdge(i) || !startsSentence(b.first)) return false;
        if (justified) return room > size;
        return fits && sentence;
    };

    out.emplace_back();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && breaksBefore(i)) out.emplace_back();
        out.back().push_back(lines[i]);
    }
    return out;
}

}  // namespace

std::u32string logicalLine(fz_context* ctx, const std::vector<const fz_stext_char*>& chars, std::optional<bool> rtl) {
    std::u32string codes;
    codes.reserve(chars.size());
    int rightwards = 0, leftwards = 0;
    const fz_stext_char* lastRtl = nullptr;
    const fz_stext_char* last = nullptr;  // the glyph drawn last, when no space followed it
    SpaceWidths spaces;
    const fz_stext_char* lastGlyph = nullptr;   // the glyph drawn last, spaces or not after it
    std::vector<const fz_stext_char*> pending;  // spaces since then
    auto keepSpaces = [&](const fz_stext_char* next) {
        for (const fz_stext_char* sp : pending)
            if (SpaceWidths::spaceBetween(lastGlyph, *sp, next)) {
                codes.push_back(char32_t(sp->c));
                last = nullptr;
            }
        pending.clear();
    };
    for (const fz_stext_char* ch : chars) {
        if (isSpace(ch->c)) {
            pending.push_back(ch);
            continue;
        }
        keepSpaces(ch);
        if (last && spaces.gapBetween(ctx, *last, *ch)) codes.push_back(U' ');
        codes.push_back(char32_t(ch->c));
        last = lastGlyph = ch;
        if (!isRtlLetter(ch->c)) continue;
        if (lastRtl && ch->origin.x != lastRtl->origin.x) (ch->origin.x > lastRtl->origin.x ? rightwards : leftwards)++;
        lastRtl = ch;
    }
    keepSpaces(nullptr);
    if (rightwards <= leftwards) return codes;
    std::u32string out;
    out.reserve(codes.size());
    for (size_t k : reorderIndices(ctx, codes, rtl)) out.push_back(codes[k]);
    return out;
}

namespace {

// The quarter turn a line's direction (as shown, y down) makes from rightwards: 0 rightwards,
// 1 downwards, 2 leftwards, 3 upwards; -1 for a slanted line.
int quarterOf(fz_point dir) {
    constexpr float tol = 0.01f;
    if (std::abs(dir.y) <= tol) return dir.x > 0 ? 0 : 2;
    if (std::abs(dir.x) <= tol) return dir.y > 0 ? 1 : 3;
    return -1;
}

// Reads the page into a structured-text page through shownToFrame and hands the paragraphs of the
// lines whose direction (in the frame) take accepts to emit, in block order.
void readFrame(fz_context* ctx, pdf_page* page, fz_rect frameBounds, fz_matrix shownToFrame, fz_cookie* cookie,
               const std::function<pdfcore::Device(fz_device*)>& guard, const std::function<bool(fz_point)>& take,
               const std::function<void(const std::vector<Line>&, bool)>& emit) {
    pdfcore::StextPage stext(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, frameBounds); }));
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_MEDIABOX_CLIP;
    pdfcore::Device target(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, stext.get(), &opts); }));
    std::unordered_set<int64_t> invisible;
    pdfcore::Device wrapper(ctx, call(ctx, [&] { return newVisibilityDevice(ctx, target.get(), &invisible); }));
    pdfcore::Device guarded = guard ? guard(wrapper.get()) : pdfcore::Device();
    call(ctx, [&] {
        pdf_run_page_contents(ctx, page, guarded ? guarded.get() : wrapper.get(), shownToFrame, cookie);
        if (guarded) fz_close_device(ctx, guarded.get());
        fz_close_device(ctx, wrapper.get());
        fz_close_device(ctx, target.get());
    });
    if (reinterpret_cast<VisibilityDevice*>(wrapper.get())->failed) throw std::bad_alloc();

    // The lines of the blocks read so far that may still go on in the next block.
    std::vector<Line> runShown, runHidden;
    auto flush = [&] {
        for (const std::vector<Line>& lines : splitBlock(runShown)) emit(lines, false);
        for (const std::vector<Line>& lines : splitBlock(runHidden)) emit(lines, true);
        runShown.clear();
        runHidden.clear();
    };
    for (fz_stext_block* block = stext->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        std::vector<Line> shown, hidden;
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            if (!take(line->dir)) continue;
            Line vis, inv;
            vis.dir = inv.dir = line->dir;
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                Line& to = invisible.count(originKey(ch->origin)) ? inv : vis;
                to.chars.push_back(ch);
                if (ch->c != ' ') to.box = fz_union_rect(to.box, charBox(ch));
            }
            if (!vis.chars.empty() && !fz_is_empty_rect(vis.box)) shown.push_back(std::move(vis));
            if (!inv.chars.empty() && !fz_is_empty_rect(inv.box)) hidden.push_back(std::move(inv));
        }
        if (shown.empty() && hidden.empty()) continue;
        // A block goes on with the run when its lines continue the run's, of one visibility.
        bool continues = (hidden.empty() && runHidden.empty() && continuesBlock(runShown, shown)) ||
                         (shown.empty() && runShown.empty() && continuesBlock(runHidden, hidden));
        if (!continues) flush();
        runShown.insert(runShown.end(), shown.begin(), shown.end());
        runHidden.insert(runHidden.end(), hidden.begin(), hidden.end());
    }
    flush();
}

}  // namespace

bool blockContinues(const fz_stext_block* above, const fz_stext_block* below) {
    auto linesOf = [](const fz_stext_block* b) {
        std::vector<Line> lines;
        if (!b || b->type != FZ_STEXT_BLOCK_TEXT) return lines;
        for (const fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            Line l;
            l.dir = line->dir;
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                l.chars.push_back(ch);
                if (ch->c != ' ') l.box = fz_union_rect(l.box, charBox(ch));
            }
            if (!l.chars.empty() && !fz_is_empty_rect(l.box)) lines.push_back(std::move(l));
        }
        return lines;
    };
    return continuesBlock(linesOf(above), linesOf(below));
}

std::vector<Paragraph> pageParagraphs(fz_context* ctx, pdf_page* page, fz_cookie* cookie,
                                      const std::function<pdfcore::Device(fz_device*)>& guard) {
    content::shieldPageImages(ctx, page->obj);
    pdfcore::PageSpace space = pdfcore::PageSpace::of(ctx, page);
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page->super); });
    std::vector<Paragraph> out;
    // The page is read as shown first; lines running another way are read again in a frame turned
    // so that they run rightwards.
    std::set<int> turns{0};
    for (auto it = turns.begin(); it != turns.end(); ++it) {
        const int turn = *it;
        fz_matrix shownToFrame = fz_rotate(float(-90 * turn));
        fz_matrix frameToWire = fz_concat(fz_invert_matrix(shownToFrame), space.fzToWire());
        readFrame(
            ctx, page, fz_transform_rect(bounds, shownToFrame), shownToFrame, cookie, guard,
            [&](fz_point dir) {
                int q = quarterOf(dir);
                if (turn == 0 && q > 0) turns.insert(q);
                return q == 0 || (turn == 0 && q < 0);
            },
            [&](const std::vector<Line>& lines, bool invisible) {
                out.push_back(makeParagraph(ctx, lines, invisible, frameToWire));
            });
    }
    return out;
}

}  // namespace ovpdf::text
