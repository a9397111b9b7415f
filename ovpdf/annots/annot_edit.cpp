// "annots.update", "annots.reply", "annots.delete" and "annots.delete_all".
#include <wire/commands.h>

#include <algorithm>
#include <set>

#include "annots/annot_dict.h"
#include "annots/annot_ops.h"
#include "annots/appearance.h"
#include "content/ops.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "pdfio/pdf_values.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

// Font, size and text colour as held in a /DA string. The initial values stand in for whatever the
// string lacks.
struct DefaultAppearance {
    std::string font = "Helv";
    float size = 12;
    pdfcore::Rgb color{0, 0, 0};
};

// Starts from the defaults and replaces only what the parsed string supplies, so the result is
// usable even when /DA is absent.
DefaultAppearance readDa(fz_context* ctx, pdf_obj* annot) {
    DefaultAppearance d;
    std::string da = getText(ctx, annot, PDF_NAME(DA));
    if (da.empty()) return d;
    const char* font = nullptr;
    float size = 12, c[4] = {0, 0, 0, 0};
    int n = 0;
    call(ctx, [&] { pdf_parse_default_appearance(ctx, da.c_str(), &font, &size, &n, c); });
    if (font && *font) d.font = font;
    // A size of 0 in /DA means automatic sizing in PDF; the 12 points from the defaults are kept
    // then, giving the text layout a real size.
    if (size > 0) d.size = size;
    // n is the number of colour components parsed. When they yield no RGB value the colour stays
    // black.
    if (auto rgb = pdfcore::fromComponents(c, n)) d.color = *rgb;
    return d;
}

// Replaces the whole string with font, size and Tf followed by three colour components and rg. Any
// other operators in the old /DA are lost, and a grey or CMYK colour comes back as RGB.
void writeDa(fz_context* ctx, pdf_obj* annot, const DefaultAppearance& d) {
    const std::string da =
        content::Ops().name(d.font).num(d.size).op("Tf").rgb(d.color[0], d.color[1], d.color[2]).op("rg").str();
    call(ctx, [&] { pdf_dict_put_text_string(ctx, annot, PDF_NAME(DA), da.c_str()); });
}

// Collects the text box from the dictionary alone, so /Contents, /DA and /C must be up to date
// before the call. For this type /C is the background and the text colour comes from /DA.
void rebuildFreeText(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, pdf_obj* annot) {
    DefaultAppearance d = readDa(ctx, annot);
    TextBox box;
    box.text = getText(ctx, annot, PDF_NAME(Contents));
    box.size = d.size;
    box.color = d.color;
    pdf_obj* c = pdfcore::dictGet(ctx, annot, PDF_NAME(C));
    if (auto hex = arrayColor(ctx, c)) box.fill = pdfcore::parseHex(*hex);
    box.rotation = pageRotation(ctx, pageObj);
    putTextAppearance(ctx, doc, annot, box);
}

}  // namespace

// FreeText has to be handled before the engineOwned test, which answers false for it. The other
// types are rebuilt from the dictionary's present state, so callers finish their changes first.
void refreshAppearance(fz_context* ctx, pdf_document* doc, int pageNo, pdf_obj* pageObj, pdf_obj* obj,
                       const std::string& type) {
    if (type == "FreeText") {
        rebuildFreeText(ctx, doc, pageObj, obj);
        return;
    }
    if (!engineOwned(ctx, obj, type)) return;
    // MuPDF synthesises an appearance for a comment that has none only for display, without
    // storing it; with a placeholder in place it replaces that and stores the result.
    bool hasAppearance = call(ctx, [&] { return pdf_dict_getp(ctx, obj, "AP/N") != nullptr; });
    if (!hasAppearance) putEmptyAppearance(ctx, doc, obj);
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, pageNo); }));
    PdfAnnot annot = loadedAnnot(ctx, page.get(), obj);
    // An empty handle means the loaded page does not list this dictionary; the appearance is then
    // left as it is.
    if (annot) regenerate(ctx, annot.get());
}

namespace {

// Links, widgets and pop-ups are refused with the same failure as an unknown identity, so the
// callers can rely on having a comment. annotGone does not return, which makes the dereference
// below valid.
PageAnnot commentOn(fz_context* ctx, pdf_obj* pageObj, int64_t xref) {
    auto a = findAnnot(ctx, pageObj, xref);
    if (!a || !isComment(subtypeOf(ctx, a->obj))) annotGone();
    return *a;
}

// Works in one of two modes, moving or editing, and a request that mixes them is refused.
// Arguments are read and checked before PageEdit is constructed, so a bad value fails before the
// edit starts.
json updateAnnot(Request& req) {
    const Args& a = req.args;
    bool geometry = a.has("rect");
    bool edit = a.has("contents") || a.has("opacity") || a.has("color") || a.has("fill");
    if (geometry && edit) fail(code::badRequest, "A comment is either edited or moved, not both at once.");
    if (!geometry && !edit) fail(code::badRequest, "The request is missing “rect” or “contents”.");
    int64_t xref = a.integer("xref");
    fz_rect rect{};
    std::string contents;
    double opacity = 1;
    std::optional<pdfcore::Rgb> color, fill;
    if (geometry) {
        rect = a.box("rect");
    } else {
        contents = a.string("contents");
        opacity = a.number("opacity");
        if (opacity < 0 || opacity > 1) fail(code::badRequest, "“opacity” must be a number from 0 to 1.");
        color = a.optHex("color");
        fill = a.optHex("fill");
    }
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    PageAnnot target = commentOn(ctx, e.pageObj, xref);
    pdf_obj* obj = target.obj;
    std::string type = subtypeOf(ctx, obj);

    if (geometry) {
        mapGeometry(ctx, obj, type, rect);
    } else {
        putText(ctx, obj, PDF_NAME(Contents), contents);
        // An absent /CA means fully opaque, and annotRecord reads it so. Opacity 1 therefore
        // removes the key, which also clears an older value such as 0.5.
        if (opacity < 1)
            call(ctx, [&] { pdf_dict_put_real(ctx, obj, PDF_NAME(CA), opacity); });
        else
            call(ctx, [&] { pdf_dict_del(ctx, obj, PDF_NAME(CA)); });
        // The same request fields land in different keys by type. FreeText text colour goes into
        // /DA, read first so that font and size survive, and its fill goes into /C. Other types
        // keep their colour in /C and their fill in /IC. annotRecord reads them back by the same
        // split, so both must change together.
        if (type == "FreeText") {
            if (color) {
                DefaultAppearance d = readDa(ctx, obj);
                d.color = *color;
                writeDa(ctx, obj, d);
            }
            if (fill) putColor(ctx, obj, PDF_NAME(C), fill);
        } else {
            if (color) putColor(ctx, obj, PDF_NAME(C), color);
            // Only these shapes have an interior colour here; a fill sent for another type, such
            // as Highlight, is ignored.
            if (fill &&
                (type == "Square" || type == "Circle" || type == "Line" || type == "Polygon" || type == "PolyLine"))
                putColor(ctx, obj, PDF_NAME(IC), fill);
        }
    }
    std::string now = pdfDateNow();
    call(ctx, [&] { pdf_dict_put_text_string(ctx, obj, PDF_NAME(M), now.c_str()); });
    // Comes after every dictionary change because the appearance is built from those entries, and
    // before the write so that it is saved with them.
    refreshAppearance(ctx, doc, e.page, e.pageObj, obj, type);
    e.write();
    return json::object();
}

// A direct dictionary in /Annots becomes an indirect object so replies can point at it.
pdf_obj* indirectRef(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const PageAnnot& a) {
    // The entry is fetched again from the array because a.obj is already resolved and no longer
    // shows whether it was a reference. a.index must still match the array.
    pdf_obj* annots = pdfcore::dictGet(ctx, pageObj, PDF_NAME(Annots));
    pdf_obj* entry = pdfcore::arrayGet(ctx, annots, a.index);
    // Both paths return a reference the caller owns: a kept one here, a released one below. The
    // caller must drop it.
    if (pdfcore::refNum(ctx, entry)) return call(ctx, [&] { return pdf_keep_obj(ctx, entry); });
    pdfcore::PdfObj ref(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, a.obj); }));
    // From here on the parent's identity is its new object number: an entry at index 2 that was
    // known as -3 is no longer found under that value.
    call(ctx, [&] { pdf_array_put(ctx, annots, a.index, ref.get()); });
    return ref.release();
}

// Adds a Text annotation whose /IRT points at the parent comment. /IRT needs a reference, so a
// parent stored directly in /Annots is first made an indirect object.
json replyAnnot(Request& req) {
    const Args& a = req.args;
    int64_t xref = a.integer("xref");
    std::string contents = a.string("contents");
    if (contents.find_first_not_of(" \t\r\n") == std::string::npos) fail(code::badRequest, "A reply needs some text.");
    std::string author = a.optString("author").value_or("");
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    PageAnnot parent = commentOn(ctx, e.pageObj, xref);
    pdfcore::PdfObj parentRef(ctx, indirectRef(ctx, doc, e.pageObj, parent));
    // The reply takes over the parent's rectangle, so it sits in the same place on the page.
    fz_rect r = rawRect(ctx, parent.obj);

    // The new dictionary is added to the document as an object of its own, which gives it the
    // number returned to the caller and lets later replies refer to it.
    pdfcore::PdfObj reply(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 14); }));
    call(ctx, [&] {
        pdf_obj* d = reply.get();
        pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(Text));
        pdf_dict_put(ctx, d, PDF_NAME(IRT), parentRef.get());
        pdf_dict_puts_drop(ctx, d, "RT", pdf_new_name(ctx, "R"));
        pdf_dict_put_rect(ctx, d, PDF_NAME(Rect), r);
        pdf_dict_put_int(ctx, d, PDF_NAME(F), PDF_ANNOT_IS_PRINT | PDF_ANNOT_IS_NO_ZOOM | PDF_ANNOT_IS_NO_ROTATE);
        pdf_dict_puts_drop(ctx, d, "Subj", pdf_new_text_string(ctx, "Reply"));
        pdf_dict_put_name(ctx, d, PDF_NAME(Name), "Comment");
        pdf_dict_put_bool(ctx, d, PDF_NAME(Open), 0);
    });
    putText(ctx, reply.get(), PDF_NAME(Contents), contents);
    stampCommon(ctx, reply.get(), e.pageObj, author);
    putEmptyAppearance(ctx, doc, reply.get());
    call(ctx, [&] {
        pdf_obj* annots = pdf_dict_get(ctx, e.pageObj, PDF_NAME(Annots));
        if (!pdf_is_array(ctx, annots)) annots = pdf_dict_put_array(ctx, e.pageObj, PDF_NAME(Annots), 1);
        pdf_array_push(ctx, annots, reply.get());
    });
    int replyXref = call(ctx, [&] { return pdf_to_num(ctx, reply.get()); });
    e.write();
    return {{"xref", replyXref}};
}

// Reads the object number behind a key without following the reference. A missing or direct value
// gives 0, which no indirect object has, so callers can treat 0 as "none".
int refNum(fz_context* ctx, pdf_obj* d, pdf_obj* key) {
    return call(ctx, [&] {
        pdf_obj* v = pdf_dict_get(ctx, d, key);
        return pdf_is_indirect(ctx, v) ? pdf_to_num(ctx, v) : 0;
    });
}

// Indexes to remove for the chosen comments: their pop-ups and, transitively, their replies.
std::set<int> withDependents(fz_context* ctx, const std::vector<PageAnnot>& all, std::set<int> chosen) {
    bool grew = true;
    // Repeats until a pass adds nothing, because replies can answer replies. With 11 replying to
    // 10 and 12 replying to 11, choosing 10 adds 11 in the first pass and 12 in the second, and
    // the third ends the loop. Positions are only ever added, so circular references end too.
    while (grew) {
        grew = false;
        std::set<int> nums;
        // Only positive identities are collected, since a direct dictionary has no object number
        // for /IRT or /Parent to name.
        for (const PageAnnot& a : all)
            if (chosen.count(a.index) && a.xref > 0) nums.insert(a.xref);
        for (const PageAnnot& a : all) {
            if (chosen.count(a.index)) continue;
            if (nums.count(refNum(ctx, a.obj, PDF_NAME(IRT))) || nums.count(refNum(ctx, a.obj, PDF_NAME(Parent)))) {
                if (subtypeOf(ctx, a.obj) == "Widget") continue;  // a field is never a dependent of a comment
                chosen.insert(a.index);
                grew = true;
            }
        }
        for (const PageAnnot& a : all) {
            if (!chosen.count(a.index)) continue;
            // Follows the link from comment to pop-up, which finds a pop-up whose own /Parent is
            // missing. A pop-up found this way sets grew, so entries that refer to it are looked
            // for in the next pass.
            int popup = refNum(ctx, a.obj, PDF_NAME(Popup));
            for (const PageAnnot& b : all)
                if (popup && b.xref == popup && !chosen.count(b.index)) {
                    chosen.insert(b.index);
                    grew = true;
                }
        }
    }
    return chosen;
}

// Checks every requested identity against one reading of /Annots before removing anything, so a
// single unknown one fails the whole request. Positions go into a set, so a repeated identity
// counts once. The number returned includes the replies and pop-ups removed along with the chosen
// comments.
json deleteAnnots(Request& req) {
    const Args& a = req.args;
    const json& xrefs = a.array("xrefs");
    if (xrefs.empty()) fail(code::badRequest, "“xrefs” must name at least one comment.");
    std::vector<int64_t> wanted;
    for (const json& x : xrefs) {
        if (!Args::isIntegral(x)) fail(code::badRequest, "“xrefs” must be a list of numbers.");
        wanted.push_back(x.get<int64_t>());
    }
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    std::vector<PageAnnot> all = pageAnnots(ctx, e.pageObj);
    std::set<int> chosen;
    for (int64_t x : wanted) {
        auto it = std::find_if(all.begin(), all.end(), [&](const PageAnnot& p) { return p.xref == x; });
        if (it == all.end() || !isComment(subtypeOf(ctx, it->obj))) annotGone();
        chosen.insert(it->index);
    }
    int deleted = dropEntries(ctx, doc, e.pageObj, withDependents(ctx, all, chosen));
    e.write();
    return {{"deleted", deleted}};
}

// Needs no search for dependents, because each page loses all its comments and pop-ups anyway;
// links and form fields stay. Pop-ups count towards the total, so it can exceed the number of
// comments. The document is written once, after the last page.
json deleteAll(Request& req) {
    Edit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    int deleted = 0;
    for (int p = 0; p < e.src.pages; ++p) {
        pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc, p);
        std::set<int> drop;
        for (const PageAnnot& a : pageAnnots(ctx, pageObj))
            if (isComment(subtypeOf(ctx, a.obj)) || subtypeOf(ctx, a.obj) == "Popup") drop.insert(a.index);
        deleted += dropEntries(ctx, doc, pageObj, drop);
    }
    e.write();
    return {{"deleted", deleted}};
}

OVPDF_COMMAND(wire::cmd::annotsUpdate, updateAnnot);
OVPDF_COMMAND(wire::cmd::annotsReply, replyAnnot);
OVPDF_COMMAND(wire::cmd::annotsDelete, deleteAnnots);
OVPDF_COMMAND(wire::cmd::annotsDeleteAll, deleteAll);

}  // namespace
}  // namespace ovpdf::annots
