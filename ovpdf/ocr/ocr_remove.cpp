// "ocr.remove": takes the invisible text (render mode 3: recognised text, this engine's or another
// program's) off every page; what is drawn, and text that clips (mode 7), stays. Replies how many
// pages changed.
#include "content/glyph_runs.h"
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
    content::GlyphEdit edit;
    edit.decide = [](const content::Glyph& g) {
        return g.render == 3 ? content::GlyphAction::Drop : content::GlyphAction::Keep;
    };
    int pages = 0;
    withPageMap(e.ctx, e.doc, [&] {
        for (int p = 0; p < e.src.pages; ++p) {
            pdf_obj* pageObj = pdfcore::lookupPage(e.ctx, e.doc, p);
            // This engine's own layers go whole; invisible text drawn among other content goes
            // glyph by glyph.
            bool changed = dropOwnLayer(e.ctx, e.doc, pageObj);
            changed |= content::editPageGlyphs(e.ctx, e.doc, pageObj, edit).selected > 0;
            if (changed) ++pages;
        }
    });
    e.write();
    return {{"pages", pages}};
}

}  // namespace

OVPDF_COMMAND(wire::cmd::ocrRemove, removeOcr);

}  // namespace ovpdf
