// "pages.rotate", "pages.delete", "pages.duplicate", "pages.move", "pages.insert_blank" and
// "pages.crop": edits of one document's own pages.
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "pdfio/edit.h"
#include "pdfio/page_copy.h"
#include "pdfio/page_tree.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {
namespace {

constexpr const char* kKeepOnePage = "A PDF must keep at least one page.";

json rotatePages(Request& req) {
    int64_t angle = req.args.integer("angle");
    if (angle % 90 != 0 || angle == 0 || std::llabs(angle) > 270)
        fail(code::badRequest, quote("angle") + " must be one of 90, -90, 180, -180, 270, -270.");
    Edit e(req);
    std::vector<int> pages = req.args.pages("pages", e.src.pages);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    for (int i : pages) {
        call(ctx, [&] {
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc, i);
            // Copies an inherited /Rotate down to the page first, so the sum starts from the angle
            // the page is shown at and the edit stays on this one page.
            pdf_flatten_inheritable_page_items(ctx, page);
            // A stored angle that is not a multiple of 90 is read the way viewers round it.
            double stored = pdf_to_real(ctx, pdf_dict_get(ctx, page, PDF_NAME(Rotate)));
            int current = (int)std::lround(stored / 90.0) * 90;
            // Brought into 0 to 270 in two steps because % keeps the sign in C++: a page at 0
            // turned by -90 gives 270, and one at 270 turned by 180 gives 90.
            int value = (int)(((current + angle) % 360 + 360) % 360);
            pdf_dict_put_int(ctx, page, PDF_NAME(Rotate), value);
        });
    }
    e.write();
    return json::object();
}

json deletePages(Request& req) {
    Edit e(req);
    std::vector<int> pages = req.args.pages("pages", e.src.pages);
    if ((int)pages.size() >= e.src.pages) fail(code::badRequest, kKeepOnePage);
    fz_context* ctx = e.ctx;
    PageList all = flatPages(ctx, e.doc);
    std::unordered_set<int> gone(pages.begin(), pages.end());
    std::vector<pdf_obj*> kept;
    for (int i = 0; i < e.src.pages; ++i)
        if (!gone.count(i)) kept.push_back(all[i]);
    setPages(ctx, e.doc, kept);
    e.write((int)kept.size());
    return json::object();
}

json duplicatePages(Request& req) {
    Edit e(req);
    std::vector<int> pages = req.args.pages("pages", e.src.pages);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    PageList all = flatPages(ctx, doc);
    std::unordered_set<int> chosen(pages.begin(), pages.end());
    PageList copies(ctx);
    std::vector<pdf_obj*> order;
    // A copy directly follows its original: with pages 0 and 2 chosen, A, B, C becomes A, A', B,
    // C, C'.
    for (int i = 0; i < e.src.pages; ++i) {
        order.push_back(all[i]);
        if (!chosen.count(i)) continue;
        copies.adopt(duplicatePage(ctx, doc, all[i]));
        order.push_back(copies.objs().back());
    }
    setPages(ctx, doc, order);
    e.write((int)order.size());
    return json::object();
}

json movePages(Request& req) {
    Edit e(req);
    std::vector<int> pages = req.args.pages("pages", e.src.pages);
    int64_t to = req.args.integer("to");
    if (to < 0 || to > e.src.pages) failNoSuchPage(to, e.src.pages);
    fz_context* ctx = e.ctx;
    PageList all = flatPages(ctx, e.doc);
    std::unordered_set<int> moving(pages.begin(), pages.end());
    // The moved pages go in front of the page that had index "to" before the move.
    std::vector<pdf_obj*> order;
    // The loop runs one past the last page so that to equal to the page count appends at the end.
    // For A, B, C, D with pages 0 and 3 and to 2, the result is B, A, D, C. The insertion does not
    // depend on the skip, so to may itself be a moved page.
    for (int i = 0; i <= e.src.pages; ++i) {
        if (i == to)
            for (int p : pages) order.push_back(all[p]);
        if (i < e.src.pages && !moving.count(i)) order.push_back(all[i]);
    }
    setPages(ctx, e.doc, order);
    e.write();
    return json::object();
}

json insertBlankPage(Request& req) {
    Edit e(req);
    int64_t at = req.args.integer("at");
    if (at < 0 || at > e.src.pages) failNoSuchPage(at, e.src.pages);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    PageList all = flatPages(ctx, doc);
    // The new page takes its size and rotation from the page before it, or from the first page
    // when inserted at the front.
    pdf_obj* model = all[at == 0 ? 0 : at - 1];
    fz_rect media = call(ctx, [&] { return pdf_dict_get_rect(ctx, model, PDF_NAME(MediaBox)); });
    // Without a usable /MediaBox the blank page becomes 8.5 by 11 inches, at 72 units an inch.
    if (fz_is_empty_rect(media)) media = fz_make_rect(0, 0, 612, 792);
    int rotate = call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_get(ctx, model, PDF_NAME(Rotate))); });
    pdfcore::PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 0); }));
    pdfcore::Buffer empty(ctx, call(ctx, [&] { return fz_new_buffer(ctx, 1); }));
    // pdf_add_page creates the page object without placing it in the page tree; setPages below
    // does that.
    pdf_obj* blank = call(ctx, [&] { return pdf_add_page(ctx, doc, media, rotate, res.get(), empty.get()); });
    PageList added(ctx);
    added.adopt(blank);
    call(ctx, [&] {
        pdf_obj* crop = pdf_dict_get(ctx, model, PDF_NAME(CropBox));
        if (crop) pdf_dict_put_rect(ctx, blank, PDF_NAME(CropBox), pdf_to_rect(ctx, crop));
    });
    std::vector<pdf_obj*> order = all.objs();
    order.insert(order.begin() + at, blank);
    setPages(ctx, doc, order);
    e.write((int)order.size());
    return json::object();
}

fz_rect intersect(fz_rect a, fz_rect b) {
    return fz_intersect_rect(pdfcore::normalized(a), pdfcore::normalized(b));
}

// The box of everything drawn darker than near-white on the page, in page space, or an empty rect.
// The page is drawn at a point a pixel, or coarser for pages over kInkEdge points, under the page
// limits: a page built never to finish fails the request naming it.
fz_rect inkBox(Request& req, fz_context* ctx, pdf_document* doc, int index) {
    constexpr float kInkEdge = 4096;
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page.get()->super); });
    // A 595 by 842 page keeps scale 1, while one 8192 points long is drawn at 0.5. The 1.0f in the
    // maximum prevents a division by zero for empty bounds.
    float scale = std::min(1.0f, kInkEdge / std::max({bounds.x1 - bounds.x0, bounds.y1 - bounds.y0, 1.0f}));
    pdfcore::Pixmap pix = drawPageWithin(req, ctx, &page.get()->super, fz_scale(scale, scale), index);
    int w = pix->w, h = pix->h, stride = (int)pix->stride, n = pix->n;
    // The box starts inside out, so the first dark pixel sets all four edges, and x1 still at -1
    // means that none was found.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = pix->samples + (size_t)y * stride;
        for (int x = 0; x < w; ++x) {
            const unsigned char* rgb = row + (size_t)x * n;
            // The weights add up to 100, hence the threshold times 100: white gives 25500 and is
            // skipped, a grey of 249 gives 24900 and counts as ink.
            if (rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11 >= 250 * 100) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (x1 < 0) return fz_empty_rect;
    // x1 and y1 are the last dark pixels, so 1 is added to reach their far edge, and the scaling
    // undoes the drawing scale: at 0.5 with no offset, pixels 100 to 199 become 200 to 400.
    fz_rect fz = fz_transform_rect(
        fz_make_rect(float(pix->x + x0), float(pix->y + y0), float(pix->x + x1 + 1), float(pix->y + y1 + 1)),
        fz_scale(1 / scale, 1 / scale));
    return pdfcore::normalized(pdfcore::PageSpace::of(ctx, page.get()).toWire(fz));
}

void putCrop(fz_context* ctx, pdf_obj* page, fz_rect crop) {
    call(ctx, [&] {
        pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), crop);
        pdf_obj* keys[2] = {PDF_NAME(TrimBox), PDF_NAME(ArtBox)};
        for (pdf_obj* key : keys) {
            pdf_obj* box = pdf_dict_get(ctx, page, key);
            if (!box) continue;
            // Keeps the inner boxes within the crop: a trim of 10, 10, 300, 400 under a crop of
            // 50, 50, 500, 700 becomes 50, 50, 300, 400. One that misses the crop entirely is set
            // to it.
            fz_rect r = fz_intersect_rect(pdf_to_rect(ctx, box), crop);
            pdf_dict_put_rect(ctx, page, key, fz_is_empty_rect(r) ? crop : r);
        }
    });
}

json cropPages(Request& req) {
    bool hasRect = req.args.has("rect");
    bool automatic = req.args.boolean("auto", false);
    // Equal values mean both were given or neither, so one test rejects the two cases.
    if (hasRect == automatic)
        fail(code::badRequest, "The request must hold either " + quote("rect") + " or " + quote("auto") + ".");
    fz_rect rect = hasRect ? req.args.box("rect") : fz_empty_rect;
    Edit e(req);
    std::vector<int> pages = req.args.pages("pages", e.src.pages);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;

    // Filled for the whole list before a box is changed, so ink[k] goes with pages[k]; it stays
    // empty when a rectangle was given.
    std::vector<fz_rect> ink;
    if (automatic)
        for (int i : pages) ink.push_back(inkBox(req, ctx, doc, i));
    for (size_t k = 0; k < pages.size(); ++k) {
        pdf_obj* page = call(ctx, [&] {
            pdf_obj* p = pdf_lookup_page_obj(ctx, doc, pages[k]);
            pdf_flatten_inheritable_page_items(ctx, p);
            return p;
        });
        fz_rect media = call(ctx, [&] { return pdf_dict_get_rect(ctx, page, PDF_NAME(MediaBox)); });
        if (hasRect) {
            fz_rect crop = intersect(rect, media);
            // Ends the request before write is reached, even if earlier pages in the list were
            // already cropped in memory.
            if (fz_is_empty_rect(crop)) fail(code::badRequest, "The area is outside the page.");
            putCrop(ctx, page, crop);
        } else if (!fz_is_empty_rect(ink[k])) {
            // Leaves 4 points around the ink, then cuts the margin back where it passes the page
            // edge. A page without ink does not get here and keeps its boxes.
            fz_rect grown = fz_expand_rect(ink[k], 4);
            fz_rect crop = intersect(grown, media);
            if (!fz_is_empty_rect(crop)) putCrop(ctx, page, crop);
        }
    }
    e.write();
    return json::object();
}

OVPDF_COMMAND(wire::cmd::pagesRotate, rotatePages);
OVPDF_COMMAND(wire::cmd::pagesDelete, deletePages);
OVPDF_COMMAND(wire::cmd::pagesDuplicate, duplicatePages);
OVPDF_COMMAND(wire::cmd::pagesMove, movePages);
OVPDF_COMMAND(wire::cmd::pagesInsertBlank, insertBlankPage);
OVPDF_COMMAND(wire::cmd::pagesCrop, cropPages);

}  // namespace
}  // namespace ovpdf
