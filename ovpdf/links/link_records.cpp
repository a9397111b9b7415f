/*
 * Converts link annotations to Target values and back. Reading runs from pageLinks through
 * linkTarget to destPage, and links whose target does not resolve are left out. In the other
 * direction requestTarget builds a Target from request arguments and writeTarget stores it in the
 * dictionary. Links have no identifier in their records: the rectangle serves as one, compared
 * with sameRect. The list command uses the same reading path for one page or for the whole
 * document.
 */
#include "links/link_records.h"

#include <wire/commands.h>

#include <cmath>
#include <cstring>

#include "annots/annot_records.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/pdf_values.h"
#include "pdfio/source.h"
#include "protocol/args.h"
#include "protocol/failure.h"
#include "protocol/listing.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::links {
namespace {

// An object that is not a name gives an empty string, which matches none of the action kinds in
// linkTarget.
std::string nameOf(fz_context* ctx, pdf_obj* o) {
    const char* s = call(ctx, [&] { return pdf_to_name(ctx, o); });
    return s ? s : "";
}

// Page index of an explicit or named destination; -1 when it cannot be resolved.
int destPage(fz_context* ctx, pdf_document* doc, pdf_obj* dest) {
    // A name or string is looked up first, and the result may be a dictionary that wraps the array
    // in /D. The first array item is a page number or a page object: [3 /Fit] gives 3. That number
    // is not checked against the page count here; pageTarget does it.
    return call(ctx, [&] {
        pdf_obj* d = dest;
        if (pdf_is_name(ctx, d) || pdf_is_string(ctx, d)) d = pdf_lookup_dest(ctx, doc, d);
        if (pdf_is_dict(ctx, d)) d = pdf_dict_get(ctx, d, PDF_NAME(D));
        if (!pdf_is_array(ctx, d)) return -1;
        pdf_obj* first = pdf_array_get(ctx, d, 0);
        if (pdf_is_int(ctx, first)) return pdf_to_int(ctx, first);
        if (!pdf_is_dict(ctx, first)) return -1;
        return pdf_lookup_page_number(ctx, doc, first);
    });
}

}  // namespace

// Normalising both sides makes the order of corners irrelevant. Each edge may differ by about
// 0.01: 10.004 matches 10, while 10.02 does not.
bool sameRect(fz_rect a, fz_rect b) {
    a = pdfcore::normalized(a);
    b = pdfcore::normalized(b);
    return std::abs(a.x0 - b.x0) <= 0.01f && std::abs(a.y0 - b.y0) <= 0.01f && std::abs(a.x1 - b.x1) <= 0.01f &&
           std::abs(a.y1 - b.y1) <= 0.01f;
}

std::optional<Target> linkTarget(fz_context* ctx, pdf_document* doc, pdf_obj* link) {
    int pages = pdfcore::pageCount(ctx, doc);
    // With five pages the indexes 0 to 4 are accepted; 5, or the -1 of an unresolved destination,
    // gives no target.
    auto pageTarget = [&](pdf_obj* dest) -> std::optional<Target> {
        int p = destPage(ctx, doc, dest);
        if (p < 0 || p >= pages) return std::nullopt;
        return Target{Target::Page, "", p};
    };
    pdf_obj* dest = pdfcore::dictGet(ctx, link, PDF_NAME(Dest));
    // /Dest wins over /A. When it is present but does not resolve, the action is not tried.
    if (dest) return pageTarget(dest);
    pdf_obj* action = pdfcore::dictGet(ctx, link, PDF_NAME(A));
    std::string kind = nameOf(ctx, pdfcore::dictGet(ctx, action, PDF_NAME(S)));
    if (kind == "URI") {
        std::string uri = getText(ctx, action, PDF_NAME(URI));
        if (uri.empty()) return std::nullopt;
        return Target{Target::Uri, uri, 0};
    }
    if (kind == "GoTo") return pageTarget(pdfcore::dictGet(ctx, action, PDF_NAME(D)));
    // Both kinds reduce to a file name. A destination inside the other file is not kept in the
    // Target, so writing that Target back opens the file at its first page.
    if (kind == "GoToR" || kind == "Launch") {
        pdf_obj* fs = call(ctx, [&] {
            pdf_obj* f = pdf_dict_get(ctx, action, PDF_NAME(F));
            // A Launch action may keep its file in the Windows-specific /Win dictionary instead.
            if (!f) f = pdf_dict_get(ctx, pdf_dict_gets(ctx, action, "Win"), PDF_NAME(F));
            return f;
        });
        std::string file = annots::fileSpecName(ctx, fs);
        if (file.empty()) return std::nullopt;
        return Target{Target::File, file, 0};
    }
    return std::nullopt;
}

// Update and delete search this same list, so a link skipped here cannot be changed by them
// either.
std::vector<PageLink> pageLinks(fz_context* ctx, pdf_document* doc, int page) {
    std::vector<PageLink> out;
    pdf_obj* pageObj = annots::pageObject(ctx, doc, page);
    for (const annots::PageAnnot& a : annots::pageAnnots(ctx, pageObj)) {
        if (annots::subtypeOf(ctx, a.obj) != "Link") continue;
        if (auto t = linkTarget(ctx, doc, a.obj)) out.push_back({a, annots::rawRect(ctx, a.obj), *t});
    }
    return out;
}

// The keys are those requestTarget reads, so the target part of a record can be sent back in a
// request.
void putTarget(json& r, const Target& t) {
    switch (t.kind) {
        case Target::Uri:
            r["uri"] = t.text;
            break;
        case Target::Page:
            r["dest_page"] = t.page;
            break;
        case Target::File:
            r["file"] = t.text;
            break;
    }
}

json linkRecord(const PageLink& link) {
    json r = {{"rect", boxJson(link.rect)}};
    putTarget(r, link.target);
    return r;
}

// Naming no target is left to the caller to judge; naming two or more is an error here.
std::optional<Target> requestTarget(const Args& a, int pageCount) {
    int given = (int)a.has("uri") + (int)a.has("dest_page") + (int)a.has("file");
    if (given == 0) return std::nullopt;
    if (given > 1) fail(code::badRequest, "A link has exactly one of “uri”, “dest_page” and “file”.");
    if (a.has("uri")) {
        std::string uri = a.string("uri");
        if (uri.empty()) fail(code::badRequest, "“uri” must not be empty.");
        return Target{Target::Uri, uri, 0};
    }
    if (a.has("file")) {
        std::string file = a.string("file");
        if (file.empty()) fail(code::badRequest, "“file” must not be empty.");
        return Target{Target::File, file, 0};
    }
    return Target{Target::Page, "", a.page("dest_page", pageCount)};
}

void writeTarget(fz_context* ctx, pdf_document* doc, pdf_obj* link, const Target& t) {
    call(ctx, [&] {
        // Both keys go first: a leftover /Dest would win over a new /A when the link is read
        // again.
        pdf_dict_del(ctx, link, PDF_NAME(A));
        pdf_dict_del(ctx, link, PDF_NAME(Dest));
    });
    if (t.kind == Target::Page) {
        call(ctx, [&] {
            // The three nulls stand for left, top and zoom, and tell the viewer to keep its
            // current values.
            pdf_obj* dest = pdf_dict_put_array(ctx, link, PDF_NAME(Dest), 5);
            pdf_array_push(ctx, dest, pdf_lookup_page_obj(ctx, doc, t.page));
            pdf_array_push(ctx, dest, PDF_NAME(XYZ));
            pdf_array_push(ctx, dest, PDF_NULL);
            pdf_array_push(ctx, dest, PDF_NULL);
            pdf_array_push(ctx, dest, PDF_NULL);
        });
        return;
    }
    pdf_obj* action = call(ctx, [&] { return pdf_dict_put_dict(ctx, link, PDF_NAME(A), 3); });
    if (t.kind == Target::Uri) {
        call(ctx, [&] {
            pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
            // URIs are 7-bit ASCII byte strings, not text strings.
            pdf_dict_put_drop(ctx, action, PDF_NAME(URI), pdf_new_string(ctx, t.text.data(), t.text.size()));
        });
        return;
    }
    // The ending decides the action, whatever its case: “Report.PDF” gives GoToR, “notes.txt”
    // gives Launch. The length test keeps the pointer from starting before the string.
    bool pdf = t.text.size() >= 4 && strcasecmp(t.text.c_str() + t.text.size() - 4, ".pdf") == 0;
    pdf_obj* fs = call(ctx, [&] {
        pdf_dict_put_name(ctx, action, PDF_NAME(S), pdf ? "GoToR" : "Launch");
        pdf_obj* f = pdf_dict_put_dict(ctx, action, PDF_NAME(F), 3);
        pdf_dict_put(ctx, f, PDF_NAME(Type), PDF_NAME(Filespec));
        return f;
    });
    putText(ctx, fs, PDF_NAME(F), t.text);
    putText(ctx, fs, PDF_NAME(UF), t.text);
    if (pdf) {
        call(ctx, [&] {
            // A destination in another file names its page by number, since that file's page
            // objects cannot be referenced from here. 0 is the first page.
            pdf_obj* d = pdf_dict_put_array(ctx, action, PDF_NAME(D), 2);
            pdf_array_push_int(ctx, d, 0);
            pdf_array_push(ctx, d, PDF_NAME(Fit));
        });
    }
}

namespace {

json listLinks(Request& req) {
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    Listing out;
    if (req.args.has("page")) {
        for (const PageLink& l : pageLinks(ctx, src.get(), req.args.page("page", src.pages)))
            if (!out.add(linkRecord(l))) break;
    } else {
        // The page map makes each page lookup constant time instead of a walk of the tree.
        pdf_document* doc = src.get();
        withPageMap(ctx, doc, [&] {
            // The inner break leaves one page only, so the outer loop has to test truncated() as
            // well.
            for (int p = 0; p < src.pages && !out.truncated(); ++p)
                for (const PageLink& l : pageLinks(ctx, doc, p)) {
                    json r = linkRecord(l);
                    r["page_index"] = p;
                    if (!out.add(std::move(r))) break;
                }
        });
    }
    return std::move(out).reply("links");
}

OVPDF_COMMAND(wire::cmd::linksList, listLinks);

}  // namespace
}  // namespace ovpdf::links
