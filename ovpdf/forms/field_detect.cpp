// "forms.detect": fillable places of a flat form become fields. Runs of underscores or dots and
// thin rules after a label become text fields; empty squares and box characters become check
// boxes. Names come from the nearest label; places a widget already covers are left alone, so a
// second run adds nothing.
#include <wire/commands.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "annots/annot_dict.h"
#include "export/page_guard.h"
#include "forms/field_create.h"
#include "forms/field_tree.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfio/edit.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::forms {
namespace {

// Scans each page for places to write and turns them into form fields. For one page, detectPage
// reads the text into Lines and replays the page contents through a small MuPDF device that
// gathers path bounds into Shapes. The passes textRuns, boxGlyphs and shapes then append Place
// candidates to one list, with labels taken from nearby text. Candidates are checked against
// rectangles already taken, named and handed to addField in list order, so an earlier pass wins
// where two find the same spot. Text and shapes share one coordinate space until detectPage
// converts the rectangles.
struct Shapes {
    std::vector<fz_rect> strokes, fills;
};

// super must stay the first member: MuPDF is given a pointer to it as a plain fz_device, and
// collect casts that pointer back. out is borrowed, so the Shapes has to outlive the device.
struct ShapeDevice {
    fz_device super;
    Shapes* out;
};

// Bounds are taken under ctm, and detectPage runs the page with the identity matrix, so they line
// up with the text boxes from readLines. Without the pen a horizontal stroked line has height 0
// however thick it is, which keeps it under the height limit in shapes.
void collect(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
             bool isStroke) {
    auto* d = reinterpret_cast<ShapeDevice*>(dev);
    try {
        fz_rect r = fz_bound_path(ctx, path, nullptr, ctm);  // geometry only, without the pen
        (void)stroke;
        (isStroke ? d->out->strokes : d->out->fills).push_back(r);
    } catch (...) {
        // Out of memory while collecting: the page simply yields fewer candidates.
    }
}

void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*, const float*,
              float, fz_color_params) {
    collect(ctx, dev, path, nullptr, ctm, false);
}

void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* ss, fz_matrix ctm,
                fz_colorspace*, const float*, float, fz_color_params) {
    collect(ctx, dev, path, ss, ctm, true);
}

struct Char {
    int c;
    fz_rect box;
};
struct Line {
    std::vector<Char> chars;
    fz_rect box;
};

// Whitespace is preserved because boxGlyphs matches a literal space inside "[ ]". Lines keep the
// order of the text extraction, which textRuns relies on when it falls back to the previous line
// for a label.
std::vector<Line> readLines(Request& req, fz_context* ctx, pdf_page* page, int pageNo) {
    std::vector<Line> out;
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_PRESERVE_WHITESPACE;
    pdfcore::StextPage st = readPageTextWithin(req, ctx, &page->super, opts, pageNo);
    for (fz_stext_block* b = st->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            Line line{{}, l->bbox};
            for (fz_stext_char* c = l->first_char; c; c = c->next)
                line.chars.push_back({c->c, fz_rect_from_quad(c->quad)});
            out.push_back(std::move(line));
        }
    }
    return out;
}

std::string utf8(int c) {
    char buf[8];
    int n = fz_runetochar(buf, c);
    return std::string(buf, (size_t)n);
}

// Letters (any script), digits and single spaces; trailing colons and the like dropped.
std::string cleanLabel(const std::vector<Char>& chars, size_t from, size_t to) {
    std::string out;
    bool space = false;
    for (size_t i = from; i < to && i < chars.size(); ++i) {
        int c = chars[i].c;
        // A dropped character becomes a pending space that is written when the next kept one
        // arrives, so the ends stay trimmed: "E-mail: " becomes "E mail". ASCII dots go too, which
        // matters because a dot separates the levels of a PDF field name.
        bool keep =
            (c < 128 && std::isalnum(c)) || (c >= 128 && c != 0x2610 && c != 0x25A1 && c != 0xA0 && c != 0x2026);
        if (keep) {
            if (space && !out.empty()) out += ' ';
            out += utf8(c);
            space = false;
        } else {
            space = true;
        }
    }
    return out;
}

struct Place {
    std::string type;  // "text", "date" or "checkbox"
    fz_rect rect;      // fz space
    std::string label;
};

// Matches anywhere in the label, so "Birthdate" counts. The cast is needed because tolower is
// undefined for negative values, which UTF-8 bytes are where char is signed.
bool isDateLabel(const std::string& label) {
    std::string lower;
    for (char c : label) lower += (char)std::tolower((unsigned char)c);
    return lower.find("date") != std::string::npos ||
           label.find("\xD8\xAA\xD8\xA7\xD8\xB1\xD9\x8A\xD8\xAE") != std::string::npos;
}

// Text before position i on the line, back to the previous blank run (or the line start).
std::string labelBefore(const Line& l, size_t i) {
    // In "Name _____ Date _____" the second run walks back to the last underscore of the first and
    // yields "Date".
    size_t start = i;
    while (start > 0 && l.chars[start - 1].c != '_') --start;
    return cleanLabel(l.chars, start, i);
}

// Characters that mark a place to write rather than text: blanks, leader and box signs.
bool isMark(int c) {
    return c == ' ' || c == 0xA0 || c == '_' || c == '.' || c == 0x2026 || c == 0x2610 || c == 0x25A1;
}

// Whether text already stands in r (a character of text with its centre inside): a filled table
// cell, or words written over a line, are no place to write.
bool holdsText(const std::vector<Line>& lines, fz_rect r) {
    for (const Line& l : lines) {
        if (l.box.y1 < r.y0 || l.box.y0 > r.y1 || l.box.x1 < r.x0 || l.box.x0 > r.x1) continue;
        for (const Char& ch : l.chars) {
            if (isMark(ch.c)) continue;
            float x = (ch.box.x0 + ch.box.x1) / 2, y = (ch.box.y0 + ch.box.y1) / 2;
            if (x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1) return true;
        }
    }
    return false;
}

// A page reference: a page number in digits or roman numerals.
bool isPageReference(const std::string& s) {
    // The empty string must be refused here: all_of is true for an empty range, so a run with
    // nothing after it would pass as a leader.
    if (s.empty() || s.size() > 8) return false;
    bool digits = std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    bool roman =
        std::all_of(s.begin(), s.end(), [](char c) { return c != 0 && std::strchr("ivxlcdmIVXLCDM", c) != nullptr; });
    return digits || roman;
}

// Leader dots: a run of dots that leads to a page reference at the end of its line (a table of
// contents, an index), drawn in the same line or beside it on the same baseline.
bool leadsToPage(const std::vector<Line>& lines, fz_rect run) {
    float mid = (run.y0 + run.y1) / 2;
    std::vector<const Char*> after;
    for (const Line& other : lines) {
        if (mid < other.box.y0 || mid > other.box.y1) continue;
        for (const Char& ch : other.chars)
            if (ch.box.x0 >= run.x1 - 0.5f && !isMark(ch.c)) after.push_back(&ch);
    }
    // Characters may come from several lines, so they are put in left-to-right order before being
    // joined. Gaps vanish in the joining: "1 2" reads "12", while "12 Total" becomes "12Total" and
    // is no page reference.
    std::sort(after.begin(), after.end(), [](const Char* a, const Char* b) { return a->box.x0 < b->box.x0; });
    std::string word;
    for (const Char* ch : after) {
        if (ch->c >= 128) return false;
        word += char(ch->c);
    }
    return isPageReference(word);
}

// A run is one repeated character, so mixed blanks are measured separately. Five underscores or
// dots, or two ellipsis characters, are enough; a shorter run such as "..." is passed over.
void textRuns(const std::vector<Line>& lines, std::vector<Place>& out) {
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& l = lines[li];
        for (size_t i = 0; i < l.chars.size();) {
            int c = l.chars[i].c;
            bool blank = c == '_' || c == '.' || c == 0x2026;
            if (!blank) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < l.chars.size() && l.chars[j].c == c) ++j;
            size_t runLen = j - i;
            if ((c == '_' && runLen >= 5) || (c == '.' && runLen >= 5) || (c == 0x2026 && runLen >= 2)) {
                fz_rect r = fz_empty_rect;
                for (size_t k = i; k < j; ++k) r = fz_union_rect(r, l.chars[k].box);
                bool leader = c != '_' && leadsToPage(lines, r);
                // The full line height lets holdsText notice words written over the run and gives
                // the field room for text.
                r.y0 = std::min(r.y0, l.box.y0);
                r.y1 = std::max(r.y1, l.box.y1);
                if (leader || holdsText(lines, r)) {
                    i = j;
                    continue;
                }
                std::string label = labelBefore(l, i);
                // With nothing usable before the run, the whole preceding line serves as the
                // label, as for a caption standing above its blank.
                if (label.empty() && li > 0) label = cleanLabel(lines[li - 1].chars, 0, lines[li - 1].chars.size());
                out.push_back({isDateLabel(label) ? "date" : "text", r, label});
            }
            i = j;
        }
    }
}

void boxGlyphs(const std::vector<Line>& lines, std::vector<Place>& out) {
    for (const Line& l : lines) {
        for (size_t i = 0; i < l.chars.size(); ++i) {
            int c = l.chars[i].c;
            size_t end = i + 1;
            bool box = c == 0x2610 || c == 0x25A1;
            if (c == '[' && i + 2 < l.chars.size() && l.chars[i + 1].c == ' ' && l.chars[i + 2].c == ']') {
                box = true;
                end = i + 3;
            }
            if (!box) continue;
            fz_rect r = fz_empty_rect;
            for (size_t k = i; k < end; ++k) r = fz_union_rect(r, l.chars[k].box);
            // In "[ ] Yes [ ] No" the first label stops at the second bracket and becomes "Yes";
            // the last one runs to the end of the line and becomes "No".
            std::string label = cleanLabel(l.chars, end, l.chars.size());
            // The label ends where the next box starts.
            for (size_t k = end; k < l.chars.size(); ++k)
                if (l.chars[k].c == 0x2610 || l.chars[k].c == 0x25A1 || l.chars[k].c == '[') {
                    label = cleanLabel(l.chars, end, k);
                    break;
                }
            out.push_back({"checkbox", r, label});
            i = end - 1;
        }
    }
}

const Line* lineAt(const std::vector<Line>& lines, float y, float slack) {
    const Line* best = nullptr;
    for (const Line& l : lines)
        if (y >= l.box.y0 - slack && y <= l.box.y1 + slack) best = best ? best : &l;
    return best;
}

void shapes(const std::vector<Line>& lines, const Shapes& s, std::vector<Place>& out) {
    auto rule = [&](fz_rect r) {
        float w = r.x1 - r.x0, h = r.y1 - r.y0;
        if (w <= 40 || h > 2) return;
        // A label on the same line, ending left of the rule.
        for (const Line& l : lines) {
            // y grows downwards in this space, so the rule may lie from 2 above the label's top to
            // 6 below its bottom. For a label spanning y 100 to 112, a rule at 115 passes and one
            // at 119 does not.
            if (l.box.x1 > r.x0 + 2 || r.y0 < l.box.y0 - 2 || r.y0 > l.box.y1 + 6) continue;
            std::string label = cleanLabel(l.chars, 0, l.chars.size());
            if (label.empty()) continue;
            float lh = std::max(10.0f, l.box.y1 - l.box.y0);
            // The field stands on the rule: with a line height of 12 and the rule at 115 it covers
            // 103 to 115. If that space is occupied, the rule is given up without trying another
            // label.
            fz_rect f = fz_make_rect(r.x0, r.y0 - lh, r.x1, r.y0);
            if (holdsText(lines, f)) return;
            out.push_back({isDateLabel(label) ? "date" : "text", f, label});
            return;
        }
    };
    for (fz_rect r : s.strokes) rule(r);
    for (fz_rect r : s.fills) rule(r);
    for (fz_rect r : s.strokes) {
        float w = r.x1 - r.x0, h = r.y1 - r.y0;
        // A box of 12 by 13 passes; 12 by 15 fails because the sides differ by more than 2.
        if (w < 6 || w > 20 || h < 6 || h > 20 || std::abs(w - h) > 2) continue;
        std::string label;
        float cy = (r.y0 + r.y1) / 2;
        if (const Line* l = lineAt(lines, cy, 2)) {
            size_t k = 0;
            while (k < l->chars.size() && l->chars[k].box.x0 < r.x1) ++k;
            label = cleanLabel(l->chars, k, l->chars.size());
            if (label.empty()) label = cleanLabel(l->chars, 0, k);
        }
        out.push_back({"checkbox", r, label});
    }
}

std::string uniqueName(std::map<std::string, pdf_obj*>& fields, std::string label, const std::string& type) {
    if (label.empty()) {
        const char* prefix = type == "checkbox" ? "Check Box" : type == "date" ? "Date" : "Text";
        return nextFieldName(fields, prefix);
    }
    if (label.size() > 60) label = label.substr(0, 60);
    // A second "Name" becomes "Name 2", the next "Name 3". The test looks at the keys in fields,
    // so the caller has to add each name it uses.
    if (!fields.count(label)) return label;
    for (int n = 2;; ++n)
        if (!fields.count(label + " " + std::to_string(n))) return label + " " + std::to_string(n);
}

int detectPage(Request& req, fz_context* ctx, pdf_document* doc, LoadedPages& pages, int pageNo) {
    pdf_page* page = pages.get(pageNo);
    std::vector<Line> lines = readLines(req, ctx, page, pageNo);
    Shapes s;
    {
        pdfcore::Device dev(ctx, call(ctx, [&] {
                                ShapeDevice* d = fz_new_derived_device(ctx, ShapeDevice);
                                d->super.fill_path = fillPath;
                                d->super.stroke_path = strokePath;
                                d->out = &s;
                                return &d->super;
                            }));
        runWithinLimits(req, ctx, pageNo, [&](fz_cookie* cookie, const DeviceGuard& guard) {
            pdfcore::Device guarded = guard(dev.get());
            call(ctx, [&] {
                // fz_run_page_contents leaves out annotations and widgets, so the borders of
                // existing fields are not collected as candidates.
                fz_run_page_contents(ctx, &page->super, guarded.get(), fz_identity, cookie);
                fz_close_device(ctx, guarded.get());
            });
        });
        call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    }
    std::vector<Place> places;
    textRuns(lines, places);
    boxGlyphs(lines, places);
    shapes(lines, s, places);
    if (places.empty()) return 0;

    pdfcore::PageSpace space = pdfcore::PageSpace::of(ctx, page);
    pdf_obj* pageObj = page->obj;
    std::vector<fz_rect> taken;
    for (const auto& a : annots::pageAnnots(ctx, pageObj))
        if (annots::subtypeOf(ctx, a.obj) == "Widget") taken.push_back(annots::rawRect(ctx, a.obj));
    auto fields = fieldsByName(ctx, doc);
    int added = 0;
    for (const Place& p : places) {
        fz_rect wire = pdfcore::normalized(space.toWire(p.rect));
        if (p.type == "checkbox") {
            // Square it up around the centre so it can hold a check mark.
            float side = std::max({wire.x1 - wire.x0, wire.y1 - wire.y0, 8.0f});
            float cx = (wire.x0 + wire.x1) / 2, cy = (wire.y0 + wire.y1) / 2;
            wire = fz_make_rect(cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2);
        } else if (wire.y1 - wire.y0 < 8) {
            wire.y1 = wire.y0 + 8;
        }
        // The width limit matters for text and date places; check boxes are at least 8 wide by
        // now.
        if (annots::halfCovered(taken, wire) || wire.x1 - wire.x0 < 4) continue;
        std::string name = uniqueName(fields, p.label, p.type);
        addField(ctx, doc, pages, pageNo, p.type, wire, "", name);
        // The key alone matters here: it reserves the name for later places on this page, as the
        // map was built before these fields existed. The next page rebuilds it from the document.
        fields.emplace(name, nullptr);
        taken.push_back(wire);
        ++added;
    }
    return added;
}

json detectFields(Request& req) {
    Edit e(req);
    LoadedPages pages(req.ctx, e.doc);
    int added = 0;
    for (int p = 0; p < e.src.pages; ++p) added += detectPage(req, req.ctx, e.doc, pages, p);
    e.write();
    return {{"added", added}};
}

OVPDF_COMMAND(wire::cmd::formsDetect, detectFields);

}  // namespace
}  // namespace ovpdf::forms
