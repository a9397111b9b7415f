// text.move_area and text.recolor_area: every glyph whose centre lies in the area is moved or
// recoloured where it is drawn (glyph runs, content/glyph_runs.h); fonts and encodings stay, and
// everything else on the page stays as it was.
#include "content/glyph_runs.h"
#include "export/page_guard.h"
#include "pdfio/edit.h"
#include "protocol/args.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include <wire/commands.h>

namespace ovpdf::text {
namespace {

fz_rect areaArg(const Args& args) {
    return args.area("rect");
}

json editArea(Request& req, const content::GlyphEdit& edit) {
    PageEdit e(req);
    content::GlyphEditResult r =
        followingPage(e.page, [&] { return content::editPageGlyphs(e.ctx, e.doc, e.pageObj, edit); });
    if (r.selected == 0) fail(code::notFound, "There is no text in this area any more. Reload the page and try again.");
    e.write();
    return json::object();
}

json moveArea(Request& req) {
    fz_rect area = areaArg(req.args);
    content::GlyphEdit edit;
    edit.matrix = req.args.matrix("matrix");
    edit.decide = [area](const content::Glyph& g) {
        return content::centreInside(g, area) ? content::GlyphAction::Transform : content::GlyphAction::Keep;
    };
    return editArea(req, edit);
}

json recolorArea(Request& req) {
    fz_rect area = areaArg(req.args);
    content::GlyphEdit edit;
    edit.colour = req.args.hex("color");
    edit.decide = [area](const content::Glyph& g) {
        return content::centreInside(g, area) ? content::GlyphAction::Recolour : content::GlyphAction::Keep;
    };
    return editArea(req, edit);
}

OVPDF_COMMAND(wire::cmd::textMoveArea, moveArea);
OVPDF_COMMAND(wire::cmd::textRecolorArea, recolorArea);

}  // namespace
}  // namespace ovpdf::text
