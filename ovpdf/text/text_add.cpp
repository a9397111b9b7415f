// "text.add": sets text in a style inside a box on a page, as a text-only form drawn over the
// page's contents. Newlines are hard breaks; text longer than the box's height runs below it.
#include <wire/commands.h>

#include <algorithm>

#include "pdfcore/pagespace.h"
#include "pdfio/edit.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "text/placement.h"
#include "text/text_args.h"

namespace ovpdf::text {
namespace {

json addText(Request& req) {
    fz_rect rect = sizedBox(req.args, "rect", 4);
    std::string text = textArg(req.args, "text", false);
    TextStyle style = styleArg(req.args, "style", true);

    PageEdit e(req);
    int rotation = pdfcore::PageSpace::ofPageObj(e.ctx, e.pageObj).rotation();
    float width = shownWidth(rect, rotation);
    FontResolver fonts(e.ctx, style.font, style.bold, style.italic);
    LaidText laid = layoutText(e.ctx, fonts, text, width, {style.size, style.align});
    TextEmitter emitter;
    emitter.draw(laid, 0, 0, style.color, fonts.needsBold(), fonts.needsItalic());

    // The form's box holds every glyph's ink: a size's margin around the advances covers slanted,
    // stroked and accented glyphs.
    fz_rect ext = laid.extent();
    fz_rect bbox = fz_make_rect(std::min(0.0f, ext.x0) - style.size, ext.y0 - style.size,
                                std::max(width, ext.x1) + style.size, style.size);
    placeTextForm(e.ctx, e.doc, e.pageObj, emitter, bbox, uprightPlacement(rect, rotation));
    e.write();
    return json::object();
}

}  // namespace

OVPDF_COMMAND(wire::cmd::textAdd, addText);

}  // namespace ovpdf::text
