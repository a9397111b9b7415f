// "ocr.remove": takes the invisible text (render mode 3: recognised text, this engine's or another
// program's) off every page; what is drawn, and text that clips (mode 7), stays. Replies how many
// pages changed; with none, also "unchanged": the document keeps its version (no undo step).
#include <wire/commands.h>

#include "export/page_guard.h"
#include "ocr/ocr_layer.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "pdfio/source.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

json removeOcr(Request& req) {
    Edit e(req);
    int pages = 0;
    withPageMap(e.ctx, e.doc, [&] {
        for (int p = 0; p < e.src.pages; ++p)
            if (followingPage(e.req, p,
                              [&] { return dropInvisibleText(e.ctx, e.doc, pdfcore::lookupPage(e.ctx, e.doc, p)); }))
                ++pages;
    });
    e.write();
    if (pages == 0) return {{"pages", 0}, {"unchanged", true}};
    return {{"pages", pages}};
}

}  // namespace

OVPDF_COMMAND(wire::cmd::ocrRemove, removeOcr);

}  // namespace ovpdf
