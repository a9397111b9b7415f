// "annots.flatten": every comment that shows on screen is drawn into its page's content, then all
// comments and their pop-ups are removed. Links and form fields stay as they are.
#include <wire/commands.h>

#include <set>
#include <vector>

#include "annots/annot_dict.h"
#include "annots/annot_ops.h"
#include "annots/flatten.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

// Comments of the types whose appearance the engine builds get one when they lack it, so they can
// be drawn (viewers show those types from their dictionary as well); comments of other types
// without an appearance are dropped unseen.
void synthesiseMissing(fz_context* ctx, pdf_document* doc, int pageIndex) {
    std::vector<int> wanted;  // /Annots indices
    for (const PageAnnot& a : pageAnnots(ctx, pdfcore::lookupPage(ctx, doc, pageIndex))) {
        std::string type = subtypeOf(ctx, a.obj);
        if (isComment(type) && !hiddenOnScreen(ctx, a.obj) && !normalAppearance(ctx, a.obj) &&
            (type == "FreeText" || engineOwned(ctx, a.obj, type)))
            wanted.push_back(a.index);
    }
    for (int index : wanted) {
        // Looked up again each time: loading the page for one may replace cached dictionaries.
        pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc, pageIndex);
        for (const PageAnnot& a : pageAnnots(ctx, pageObj)) {
            if (a.index != index) continue;
            try {
                refreshAppearance(ctx, doc, pageIndex, pageObj, a.obj, subtypeOf(ctx, a.obj));
            } catch (const pdfcore::Error& e) {
                if (e.isMemory() || e.isAbort()) throw;  // otherwise the comment is dropped unseen
            }
        }
    }
}

json flattenComments(Request& req) {
    Edit e(req);
    fz_context* ctx = e.ctx;
    int drawn = 0, removed = 0;
    withPageMap(ctx, e.doc, [&] {
        for (int p = 0; p < e.src.pages; ++p) {
            if (req.cookie.abort) fail(code::stopped, msg::stopped);
            pdf_obj* pageObj = pdfcore::lookupPage(ctx, e.doc, p);
            if (pageAnnots(ctx, pageObj).empty()) continue;
            synthesiseMissing(ctx, e.doc, p);
            pageObj = pdfcore::lookupPage(ctx, e.doc, p);
            AppearanceFlattener flattener(ctx, e.doc, pageObj);
            std::set<int> drop;
            for (const PageAnnot& a : pageAnnots(ctx, pageObj)) {
                std::string type = subtypeOf(ctx, a.obj);
                if (type == "Popup") {
                    // A pop-up belongs to a comment unless its parent is a link or a field.
                    pdf_obj* parent = pdfcore::resolve(ctx, pdfcore::dictGet(ctx, a.obj, PDF_NAME(Parent)));
                    std::string parentType = parent ? subtypeOf(ctx, parent) : "";
                    if (parentType != "Widget" && parentType != "Link") drop.insert(a.index);
                    continue;
                }
                if (!isComment(type)) continue;
                if (flattener.draw(a.obj)) ++drawn;
                drop.insert(a.index);
            }
            flattener.commit();
            removed += dropEntries(ctx, e.doc, pageObj, drop);
        }
    });
    e.write();
    return {{"drawn", drawn}, {"removed", removed}};
}

OVPDF_COMMAND(wire::cmd::annotsFlatten, flattenComments);

}  // namespace
}  // namespace ovpdf::annots
