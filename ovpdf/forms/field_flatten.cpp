// "forms.flatten": every form field's current appearance (showing its value) is drawn into its
// page's content, then the widgets and the document's form (/AcroForm) are removed. Comments and
// links stay as they are.
#include <wire/commands.h>

#include <set>
#include <utility>
#include <vector>

#include "annots/annot_dict.h"
#include "annots/flatten.h"
#include "forms/field_appearance.h"
#include "forms/field_tree.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::forms {
namespace {

// Widgets without an appearance get one from their field's value first, so the value is what is
// drawn (viewers build those on the fly as well).
void appearancesForValues(fz_context* ctx, pdf_document* doc) {
    std::vector<std::pair<int, int>> missing;  // (object number, page)
    for (auto [widget, page] : widgetPages(ctx, doc))
        if (!annots::hiddenOnScreen(ctx, widget) && !annots::normalAppearance(ctx, widget))
            missing.emplace_back(objectNumber(ctx, widget), page);
    if (missing.empty()) return;
    LoadedPages pages(ctx, doc);
    for (auto [num, page] : missing) refreshWidget(ctx, doc, pages, num, page);
}

json flattenForm(Request& req) {
    Edit e(req);
    fz_context* ctx = e.ctx;
    int drawn = 0, removed = 0;
    withPageMap(ctx, e.doc, [&] {
        appearancesForValues(ctx, e.doc);
        for (int p = 0; p < e.src.pages; ++p) {
            if (req.cookie.abort) fail(code::stopped, msg::stopped);
            pdf_obj* pageObj = pdfcore::lookupPage(ctx, e.doc, p);
            auto entries = annots::pageAnnots(ctx, pageObj);
            if (entries.empty()) continue;
            annots::AppearanceFlattener flattener(ctx, e.doc, pageObj);
            std::set<int> drop;
            for (const auto& a : entries) {
                std::string type = annots::subtypeOf(ctx, a.obj);
                if (type == "Popup") {
                    pdf_obj* parent = pdfcore::resolve(ctx, pdfcore::dictGet(ctx, a.obj, PDF_NAME(Parent)));
                    if (parent && annots::subtypeOf(ctx, parent) == "Widget") drop.insert(a.index);
                    continue;
                }
                if (type != "Widget") continue;
                if (flattener.draw(a.obj)) ++drawn;
                drop.insert(a.index);
            }
            flattener.commit();
            removed += annots::dropEntries(ctx, e.doc, pageObj, drop);
        }
    });
    call(ctx,
         [&] { pdf_dict_del(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, e.doc), PDF_NAME(Root)), PDF_NAME(AcroForm)); });
    e.write();
    return {{"drawn", drawn}, {"removed", removed}};
}

OVPDF_COMMAND(wire::cmd::formsFlatten, flattenForm);

}  // namespace
}  // namespace ovpdf::forms
