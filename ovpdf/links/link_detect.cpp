// "links.detect": web and e-mail addresses in the pages' text become links, one per occurrence,
// with one quadrilateral per line the address covers. Addresses already under a link are left.
#include <wire/commands.h>

#include <regex>

#include "export/page_guard.h"
#include "links/link_edit.h"
#include "links/link_records.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfio/edit.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::links {
namespace {

// The page's text as one byte per character ('\n' between lines; non-ASCII as 0x01, which no
// address contains), with each character's quad and line.
struct PageText {
    // The three members run in parallel: index i means the same character in each, so an offset
    // found in text also selects its quad and line. Whatever adds to one must add to all.
    std::string text;
    std::vector<fz_quad> quads;  // fz space
    // Counted through the whole page, not per block; -1 marks the '\n' entries, which have no
    // place on the page.
    std::vector<int> lines;
};

PageText readText(Request& req, fz_context* ctx, pdf_page* page, int pageNo) {
    PageText t;
    fz_stext_options opts{};
    // Without the flag that preserves ligatures, MuPDF expands them into their letters, which
    // keeps an address containing one in ASCII.
    opts.flags = 0;
    pdfcore::StextPage st = readPageTextWithin(req, ctx, &page->super, opts, pageNo);
    int line = 0;
    for (fz_stext_block* b = st->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next, ++line) {
            for (fz_stext_char* c = l->first_char; c; c = c->next) {
                t.text += (c->c > 0 && c->c < 128) ? (char)c->c : '\x01';
                t.quads.push_back(c->quad);
                t.lines.push_back(line);
            }
            // The separator gets an empty quad and line -1 to keep the vectors in step.
            t.text += '\n';
            t.quads.push_back(fz_quad{});
            t.lines.push_back(-1);
        }
    }
    return t;
}

bool urlChar(char c) {
    return c > 32 && c < 127 && c != '<' && c != '>' && c != '"' && c != '{' && c != '}' && c != '|' && c != '\\' &&
           c != '^' && c != '`';
}

// A half-open range of the page text. The target can differ from that text: line breaks are taken
// out, and a scheme may be put in front.
struct Occurrence {
    size_t begin, end;
    std::string target;
};

void trimTail(const std::string& text, size_t begin, size_t& end) {
    static const std::string tail = ".,;:!?)]}'\"";
    while (end > begin && (tail.find(text[end - 1]) != std::string::npos || text[end - 1] == '\n')) {
        // A closing bracket that belongs to the address stays.
        if (text[end - 1] == ')' && std::count(text.begin() + (long)begin, text.begin() + (long)end, '(') >
                                        std::count(text.begin() + (long)begin, text.begin() + (long)end - 1, ')'))
            break;
        --end;
    }
}

// Web addresses are collected before e-mail addresses, so that the second pass can skip matches
// inside the first. The result is therefore not in text order.
std::vector<Occurrence> findAddresses(const std::string& text) {
    std::vector<Occurrence> out;
    static const std::regex start(R"((https?://|www\.))", std::regex::icase);
    size_t taken = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), start); it != std::sregex_iterator(); ++it) {
        size_t b = (size_t)it->position();
        if (b < taken) continue;
        // A match right after a letter, digit, slash or dot is the middle of a longer word.
        if (b > 0 && (std::isalnum((unsigned char)text[b - 1]) || text[b - 1] == '/' || text[b - 1] == '.')) continue;
        size_t e = b + it->length();
        while (e < text.size()) {
            if (urlChar(text[e])) {
                ++e;
            } else if (text[e] == '\n' && e > b && std::string("/-_.=?&#").find(text[e - 1]) != std::string::npos &&
                       e + 1 < text.size() && urlChar(text[e + 1])) {
                ++e;  // an address broken after a separator continues on the next line
            } else {
                break;
            }
        }
        trimTail(text, b, e);
        if (e <= b + (size_t)it->length()) continue;
        std::string addr;
        for (size_t i = b; i < e; ++i)
            if (text[i] != '\n') addr += text[i];
        if (addr.compare(0, 4, "www.") == 0 || addr.compare(0, 4, "WWW.") == 0) addr = "https://" + addr;
        out.push_back({b, e, addr});
        taken = e;
    }
    // Newlines match none of the character classes, so an e-mail address stays within one line. It
    // must end in at least two letters, which leaves out a sentence's full stop.
    static const std::regex mail(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mail); it != std::sregex_iterator(); ++it) {
        size_t b = (size_t)it->position(), e = b + it->length();
        bool inside = false;
        for (const Occurrence& o : out) inside = inside || (b < o.end && e > o.begin);
        if (inside) continue;
        out.push_back({b, e, "mailto:" + it->str()});
    }
    return out;
}

int detectPage(Request& req, fz_context* ctx, pdf_document* doc, int pageNo) {
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, pageNo); }));
    PageText t = readText(req, ctx, page.get(), pageNo);
    // Spares pages with neither character the pattern search and the reading of annotations.
    if (t.text.find_first_of("@.") == std::string::npos) return 0;
    std::vector<Occurrence> found = findAddresses(t.text);
    if (found.empty()) return 0;
    pdfcore::PageSpace space = pdfcore::PageSpace::of(ctx, page.get());
    pdf_obj* pageObj = page->obj;
    std::vector<fz_rect> existing;
    for (const annots::PageAnnot& a : annots::pageAnnots(ctx, pageObj))
        if (annots::subtypeOf(ctx, a.obj) == "Link") existing.push_back(annots::rawRect(ctx, a.obj));
    int added = 0;
    for (const Occurrence& o : found) {
        std::vector<fz_quad> quads;
        // Matches no stored line number, so the first character starts a new line; the flush it
        // triggers finds an empty box and adds nothing.
        int line = -2;
        fz_rect lineBox = fz_empty_rect;
        auto flush = [&] {
            if (fz_is_empty_rect(lineBox)) return;
            fz_rect w = pdfcore::normalized(space.toWire(lineBox));
            // Corners go in fz_quad's order: upper left, upper right, lower left, lower right,
            // with y1 as the upper edge.
            quads.push_back(fz_quad{{w.x0, w.y1}, {w.x1, w.y1}, {w.x0, w.y0}, {w.x1, w.y0}});
            lineBox = fz_empty_rect;
        };
        for (size_t i = o.begin; i < o.end; ++i) {
            if (t.lines[i] < 0) continue;
            if (t.lines[i] != line) {
                flush();
                line = t.lines[i];
            }
            lineBox = fz_union_rect(lineBox, fz_rect_from_quad(t.quads[i]));
        }
        // No line change follows the last line, so its box is flushed here.
        flush();
        if (quads.empty()) continue;
        fz_rect bounds = fz_empty_rect;
        for (const fz_quad& q : quads) bounds = fz_union_rect(bounds, fz_rect_from_quad(q));
        if (annots::halfCovered(existing, bounds)) continue;
        appendLink(ctx, doc, pageObj, bounds, Target{Target::Uri, o.target, 0}, quads);
        // Later occurrences are then tested against this link as well as those the page already
        // had.
        existing.push_back(bounds);
        ++added;
    }
    return added;
}

json detectLinks(Request& req) {
    Edit e(req);
    int added = 0;
    for (int p = 0; p < e.src.pages; ++p) added += detectPage(req, req.ctx, e.doc, p);
    // Written once after the last page, so an exception on any page skips the write.
    e.write();
    return {{"added", added}};
}

OVPDF_COMMAND(wire::cmd::linksDetect, detectLinks);

}  // namespace
}  // namespace ovpdf::links
