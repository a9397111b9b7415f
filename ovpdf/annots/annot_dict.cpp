/*
 * Finds annotation dictionaries in a page's /Annots and gives each one an identity that requests
 * can name. pageObject supplies the page dictionary, and pageAnnots turns its array into records
 * of resolved dictionary, array position and identity, which findAnnot searches. dropEntries takes
 * those same array positions, so they hold only until the array is next rebuilt. rawRect and
 * loadedAnnot start from a dictionary already found, the latter matching it to MuPDF's loaded
 * object. MuPDF calls run inside pdfcore's call wrapper.
 */
#include "annots/annot_dict.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "protocol/failure.h"

using pdfcore::call;

namespace ovpdf::annots {

int identity(fz_context* ctx, pdf_obj* entry, int index) {
    int num = call(ctx, [&] { return pdf_is_indirect(ctx, entry) ? pdf_to_num(ctx, entry) : 0; });
    // Object numbers are positive, so direct dictionaries take the negative side: index 0 gives -1
    // and index 2 gives -3. The +1 keeps index 0 from becoming 0, which stands for "no reference".
    // A negative identity shifts when earlier entries are removed.
    return num > 0 ? num : -(index + 1);
}

pdf_obj* pageObject(fz_context* ctx, pdf_document* doc, int page) {
    pdf_obj* found = call(ctx, [&] {
        pdf_obj* node = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        for (int depth = 0; depth < 32 && pdf_is_dict(ctx, node); ++depth) {
            pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
            int n = pdf_array_len(ctx, kids);
            // When /Count equals the number of kids and the kid at this position is a page, the
            // page index is used directly as the kid index: with 3 kids and /Count 3, page 2 is
            // kid 2. With 3 kids and /Count 10 some kid holds several pages, so null is returned
            // and lookupPage does the search.
            if (pdf_dict_get_int(ctx, node, PDF_NAME(Count)) != n || page >= n) return (pdf_obj*)nullptr;
            pdf_obj* kid = pdf_array_get(ctx, kids, page);
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Page))) return kid;
            return (pdf_obj*)nullptr;  // an intermediate node: the general walk handles it
        }
        return (pdf_obj*)nullptr;
    });
    if (found) return pdfcore::resolve(ctx, found);
    return pdfcore::lookupPage(ctx, doc, page);
}

std::vector<PageAnnot> pageAnnots(fz_context* ctx, pdf_obj* pageObj) {
    std::vector<PageAnnot> out;
    pdf_obj* annots = pdfcore::dictGet(ctx, pageObj, PDF_NAME(Annots));
    int n = pdfcore::arrayLen(ctx, annots);
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        pdf_obj* entry = pdfcore::arrayGet(ctx, annots, i);
        // The test looks through a reference, while identity below needs the unresolved entry to
        // read its object number. The position stored is i, not the size of out, so skipped
        // entries leave gaps and the positions still fit dropEntries.
        pdf_obj* dict =
            call(ctx, [&] { return pdf_is_dict(ctx, entry) ? pdf_resolve_indirect(ctx, entry) : (pdf_obj*)nullptr; });
        if (!dict) continue;  // null entries and broken references are skipped
        out.push_back({dict, i, identity(ctx, entry, i)});
    }
    return out;
}

int dropEntries(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const std::set<int>& drop) {
    if (drop.empty()) return 0;
    call(ctx, [&] {
        pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
        int n = pdf_array_len(ctx, annots);
        // Building a new array keeps the positions in drop valid throughout; deleting in place
        // would shift the later ones. The result is the size of drop, so its positions must come
        // from the current array.
        pdf_obj* kept = pdf_new_array(ctx, doc, n);
        for (int i = 0; i < n; ++i)
            if (!drop.count(i)) pdf_array_push(ctx, kept, pdf_array_get(ctx, annots, i));
        pdf_dict_put_drop(ctx, pageObj, PDF_NAME(Annots), kept);
    });
    return (int)drop.size();
}

std::optional<PageAnnot> findAnnot(fz_context* ctx, pdf_obj* pageObj, int64_t xref) {
    for (const PageAnnot& a : pageAnnots(ctx, pageObj))
        if (a.xref == xref) return a;
    return std::nullopt;
}

std::string subtypeOf(fz_context* ctx, pdf_obj* annot) {
    const char* s = call(ctx, [&] { return pdf_to_name(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype))); });
    return s ? s : "";
}

bool isComment(const std::string& subtype) {
    return subtype != "Link" && subtype != "Widget" && subtype != "Popup";
}

fz_rect rawRect(fz_context* ctx, pdf_obj* annot) {
    // A missing or malformed /Rect reads as an empty box at the origin rather than MuPDF's
    // "empty" sentinel of huge numbers.
    bool valid = call(ctx, [&] {
        pdf_obj* r = pdf_dict_get(ctx, annot, PDF_NAME(Rect));
        if (!pdf_is_array(ctx, r) || pdf_array_len(ctx, r) != 4) return false;
        for (int i = 0; i < 4; ++i)
            if (!pdf_is_number(ctx, pdf_array_get(ctx, r, i))) return false;
        return true;
    });
    if (!valid) return fz_make_rect(0, 0, 0, 0);
    fz_rect r = call(ctx, [&] { return pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)); });
    return pdfcore::normalized(r);
}

namespace {
float area(fz_rect r) {
    return fz_is_empty_rect(r) ? 0 : (r.x1 - r.x0) * (r.y1 - r.y0);
}
}  // namespace

// Each taken rectangle is tested alone and overlaps are not added up. For a 10 by 10 r, one
// overlap of 5 by 10 gives 50 of 100 and counts, while two separate overlaps of 30 do not.
bool halfCovered(const std::vector<fz_rect>& taken, fz_rect r) {
    bool covered = false;
    for (fz_rect t : taken) covered = covered || area(fz_intersect_rect(t, r)) >= 0.5f * area(r);
    return covered;
}

PdfAnnot loadedAnnot(fz_context* ctx, pdf_page* page, pdf_obj* obj) {
    // Loaded annotations hold their /Annots entry, which may be a reference: compare what both
    // resolve to.
    pdf_annot* found = call(ctx, [&] {
        pdf_annot* hit = nullptr;
        pdf_obj* want = pdf_resolve_indirect(ctx, obj);
        for (pdf_annot* a = pdf_first_annot(ctx, page); a && !hit; a = pdf_next_annot(ctx, a))
            if (pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, a)) == want) hit = a;
        // MuPDF keeps form widgets in a list of their own, so they are searched when the first
        // list has no match.
        for (pdf_annot* a = pdf_first_widget(ctx, page); a && !hit; a = pdf_next_widget(ctx, a))
            if (pdf_resolve_indirect(ctx, pdf_annot_obj(ctx, a)) == want) hit = a;
        // The page's lists own their annotations; the extra reference is the one the returned
        // handle drops.
        return hit ? pdf_keep_annot(ctx, hit) : (pdf_annot*)nullptr;
    });
    return PdfAnnot(ctx, found);
}

void annotGone() {
    fail(code::notFound, "The selected comment no longer exists. Select it again.");
}

}  // namespace ovpdf::annots
