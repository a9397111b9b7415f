// "annots.list": comment records straight from the page dictionaries. No page is loaded, so no
// appearance is synthesised and a page of a large document answers in well under a millisecond.
#include "annots/annot_records.h"

#include <wire/commands.h>

#include <cstring>

#include "annots/annot_dict.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/pdf_values.h"
#include "pdfio/source.h"
#include "protocol/listing.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

// Gives no colour when /DA is missing or its components do not convert, so the record leaves the
// field out. readDa, used for editing, falls back to black instead.
std::optional<std::string> daColor(fz_context* ctx, pdf_obj* annot) {
    std::string da = getText(ctx, annot, PDF_NAME(DA));
    if (da.empty()) return std::nullopt;
    float c[4] = {0, 0, 0, 0};
    int n = 0;
    call(ctx, [&] {
        const char* font = nullptr;
        float size = 0;
        pdf_parse_default_appearance(ctx, da.c_str(), &font, &size, &n, c);
    });
    auto rgb = pdfcore::fromComponents(c, n);
    if (!rgb) return std::nullopt;
    return pdfcore::toHex(*rgb);
}

}  // namespace

// A value marks the comment as a video, even when no file name is known; the name is then "Video".
// Screen annotations qualify only through a rendition action, while RichMedia and Movie qualify by
// type alone.
std::optional<std::string> videoName(fz_context* ctx, pdf_obj* annot, const std::string& subtype) {
    if (subtype == "RichMedia" || subtype == "Movie") {
        pdf_obj* fs = call(ctx, [&] {
            pdf_obj* m = pdf_dict_get(ctx, annot, PDF_NAME(Movie));
            return pdf_dict_get(ctx, m, PDF_NAME(F));
        });
        std::string name = fileSpecName(ctx, fs);
        return name.empty() ? "Video" : name;
    }
    if (subtype != "Screen") return std::nullopt;
    pdf_obj* clip = renditionClip(ctx, annot);
    if (!clip) return std::nullopt;
    pdf_obj* fs = pdfcore::dictGet(ctx, clip, PDF_NAME(D));
    std::string name = fileSpecName(ctx, fs);
    return name.empty() ? "Video" : name;
}

pdf_obj* renditionClip(fz_context* ctx, pdf_obj* annot) {
    return call(ctx, [&] {
        pdf_obj* a = pdf_dict_get(ctx, annot, PDF_NAME(A));
        // MuPDF returns an empty string, not null, for something that is not a name, so the
        // comparison also works when the action or its /S is missing.
        if (strcmp(pdf_to_name(ctx, pdf_dict_get(ctx, a, PDF_NAME(S))), "Rendition") != 0) return (pdf_obj*)nullptr;
        pdf_obj* r = pdf_dict_get(ctx, a, PDF_NAME(R));
        pdf_obj* clip = pdf_dict_get(ctx, r, PDF_NAME(C));
        // Without a clip dictionary the rendition itself is returned, and that is null when /R is
        // absent, which videoName takes as "not a video".
        return pdf_is_dict(ctx, clip) ? clip : r;  // a bare rendition still marks a video
    });
}

// A file specification may be a plain string or a dictionary. In a dictionary /UF, the Unicode
// name, is preferred and /F is used when it is empty.
std::string fileSpecName(fz_context* ctx, pdf_obj* fs) {
    bool isString = call(ctx, [&] { return pdf_is_string(ctx, fs); });
    if (isString) return pdfcore::sanitizeUtf8(pdfcore::objToUtf8(ctx, fs));
    std::string name = getText(ctx, fs, PDF_NAME(UF));
    if (name.empty()) name = getText(ctx, fs, PDF_NAME(F));
    return name;
}

// Builds the record from the dictionary alone. Colour, fill and video are left out when there is
// nothing to report, while the other fields are set for every comment.
json annotRecord(fz_context* ctx, pdf_obj* obj, int xref, const std::string& type) {
    json r;
    r["xref"] = xref;
    r["type"] = type;
    r["rect"] = boxJson(rawRect(ctx, obj));
    r["contents"] = getText(ctx, obj, PDF_NAME(Contents));
    pdf_obj* c = pdfcore::dictGet(ctx, obj, PDF_NAME(C));
    pdf_obj* ic = pdfcore::dictGet(ctx, obj, PDF_NAME(IC));
    // FreeText keeps its text colour in /DA and uses /C as background, so /C is reported as fill
    // here and as colour for the other types. updateAnnot writes by the same split.
    if (type == "FreeText") {
        if (auto v = daColor(ctx, obj)) r["color"] = *v;
        if (auto v = arrayColor(ctx, c)) r["fill"] = *v;
    } else {
        if (auto v = arrayColor(ctx, c)) r["color"] = *v;
        if (type == "Square" || type == "Circle" || type == "Line" || type == "Polygon" || type == "PolyLine")
            if (auto v = arrayColor(ctx, ic)) r["fill"] = *v;
    }
    double opacity = call(ctx, [&] {
        pdf_obj* ca = pdf_dict_get(ctx, obj, PDF_NAME(CA));
        // A missing or non-numeric /CA counts as fully opaque, matching updateAnnot, which deletes
        // the key for opacity 1.
        return pdf_is_number(ctx, ca) ? pdf_to_real(ctx, ca) : 1.0f;
    });
    r["opacity"] = round3(opacity);
    r["author"] = getText(ctx, obj, PDF_NAME(T));
    r["modified"] = normalizeDate(getText(ctx, obj, PDF_NAME(M)));
    // The parent's object number equals the xref in the parent's own record, which lets a reader
    // join replies to comments. 0 means the comment is not a reply.
    r["irt"] = call(ctx, [&] {
        pdf_obj* irt = pdf_dict_get(ctx, obj, PDF_NAME(IRT));
        return pdf_is_indirect(ctx, irt) ? pdf_to_num(ctx, irt) : 0;
    });
    if (auto v = videoName(ctx, obj, type)) r["video"] = *v;
    return r;
}

// Returns at most most records in /Annots order. Links, widgets and pop-ups are skipped before the
// limit is tested, so they do not use it up.
json pageComments(fz_context* ctx, pdf_document* doc, int page, bool withPage, size_t most) {
    json out = json::array();
    pdf_obj* pageObj = pageObject(ctx, doc, page);
    for (const PageAnnot& a : pageAnnots(ctx, pageObj)) {
        std::string type = subtypeOf(ctx, a.obj);
        if (!isComment(type)) continue;
        if (out.size() >= most) break;
        json r = annotRecord(ctx, a.obj, a.xref, type);
        if (withPage) r["page"] = page;
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

json listAnnots(Request& req) {
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    Listing annots;
    if (req.args.has("page")) {
        // Asks for one record more than kMaxListed, so a page with too many comments hands the
        // listing a record beyond that number instead of stopping exactly at it.
        for (auto& r : pageComments(ctx, src.get(), req.args.page("page", src.pages), false, kMaxListed + 1))
            annots.add(std::move(r));
    } else {
        // The page map makes each page lookup constant time instead of a walk of the tree.
        pdf_document* doc = src.get();
        withPageMap(ctx, doc, [&] {
            // Two stops work together: a refused add ends the current page, and truncated() keeps
            // further pages from being read. Records carry their page number here, as they come
            // from the whole document.
            for (int p = 0; p < src.pages && !annots.truncated(); ++p)
                for (auto& r : pageComments(ctx, doc, p, true, kMaxListed + 1))
                    if (!annots.add(std::move(r))) break;
        });
    }
    return std::move(annots).reply("annots");
}

OVPDF_COMMAND(wire::cmd::annotsList, listAnnots);

}  // namespace
}  // namespace ovpdf::annots
