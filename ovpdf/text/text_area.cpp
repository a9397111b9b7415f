// text.move_area and text.recolor_area: every glyph whose centre lies in the area is moved or
// recoloured where it is drawn (glyph runs, content/glyph_runs.h); fonts and encodings stay, and
// everything else on the page stays as it was. A move also takes the glyphs of the area's lines
// that lie past the edge of the visible page, so a paragraph pushed partly off the page comes back
// whole when it is moved back.
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

#include "check/rewrite_check.h"
#include "content/glyph_runs.h"
#include "export/page_guard.h"
#include "pdfcore/pagespace.h"
#include "pdfio/edit.h"
#include "protocol/args.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf::text {
namespace {

fz_rect areaArg(const Args& args) {
    return args.area("rect");
}

// The change may touch the area and the glyphs it takes, where they were and where they go.
// makeEdit records the page for the check (the snapshot's recordDuring) in a walk of the page it
// makes anyway, or leaves it to editArea.
json editArea(Request& req, fz_rect area,
              const std::function<content::GlyphEdit(PageEdit&, check::PageSnapshot&)>& makeEdit) {
    PageEdit e(req);
    check::PageSnapshot before(req, e.doc, e.page, check::PageSnapshot::DuringRun{});
    // The area is among the boxes verified below: the recording need not draw what lies within it.
    before.spareBefore(area);
    content::GlyphEdit edit = makeEdit(e, before);
    fz_rect selected = area;
    content::GlyphEdit noting = edit;
    noting.decide = [&](const content::Glyph& g) {
        content::GlyphAction a = edit.decide(g);
        if (a != content::GlyphAction::Keep) selected = fz_union_rect(selected, check::glyphReach(g));
        return a;
    };
    content::GlyphEditResult r =
        followingPage(e.req, e.page, [&] { return content::editPageGlyphs(e.ctx, e.doc, e.pageObj, noting); });
    if (r.selected == 0) fail(code::notFound, "There is no text in this area any more. Reload the page and try again.");
    before.verifyOutside({selected, fz_transform_rect(selected, edit.matrix)});
    e.write();
    return json::object();
}

fz_point centre(const content::Glyph& g) {
    return {(g.bbox.x0 + g.bbox.x1) / 2, (g.bbox.y0 + g.bbox.y1) / 2};
}

// The glyph's writing direction in page space, as a unit vector.
fz_point direction(const content::Glyph& g) {
    float len = std::hypot(g.trm.a, g.trm.b);
    return len > 0 ? fz_point{g.trm.a / len, g.trm.b / len} : fz_point{1, 0};
}

// Whether glyph b lies on a's line next to it, or on the line just before or after it close
// along: the words of one paragraph reach each other this way, word gap by word gap and line by line.
bool neighbours(const content::Glyph& a, const content::Glyph& b) {
    fz_point d = direction(a), e = direction(b);
    if (d.x * e.x + d.y * e.y < 0.99f) return false;
    float size = std::max(a.size, b.size);
    if (!(size > 0) || std::min(a.size, b.size) < 0.75f * size) return false;
    float dx = b.origin.x - a.origin.x, dy = b.origin.y - a.origin.y;
    float along = dx * d.x + dy * d.y, across = std::fabs(dx * d.y - dy * d.x);
    return std::fabs(along) <= 3 * size && across <= 2 * size;
}

// The glyphs a move of area takes (by index in content order): those whose centre lies in it and,
// on each side where the area reaches the edge of the visible page, the glyphs past that edge that
// its glyphs reach (neighbours above). Glyphs past an edge the area does not come near stay:
// whatever the page hides there is not the paragraph's.
std::vector<bool> movedGlyphs(const std::vector<content::Glyph>& glyphs, fz_rect area, fz_rect visible) {
    std::vector<bool> take(glyphs.size(), false);
    std::deque<size_t> reached;
    float size = 0;
    for (size_t k = 0; k < glyphs.size(); ++k)
        if (content::centreInside(glyphs[k], area)) {
            take[k] = true;
            reached.push_back(k);
            size = std::max(size, glyphs[k].size);
        }
    if (reached.empty()) return take;
    const float reach = 2 * size;
    const bool left = area.x0 <= visible.x0 + reach, right = area.x1 >= visible.x1 - reach;
    const bool bottom = area.y0 <= visible.y0 + reach, top = area.y1 >= visible.y1 - reach;
    std::vector<size_t> hidden;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        if (take[k]) continue;
        fz_point c = centre(glyphs[k]);
        if ((left && c.x < visible.x0) || (right && c.x > visible.x1) || (bottom && c.y < visible.y0) ||
            (top && c.y > visible.y1))
            hidden.push_back(k);
    }
    // Every glyph reached is compared with every hidden one left; a page that would take too long
    // that way is moved by its area alone.
    constexpr double kMaxComparisons = 50e6;
    if (double(glyphs.size()) * double(hidden.size()) > kMaxComparisons) return take;
    while (!reached.empty() && !hidden.empty()) {
        const content::Glyph& from = glyphs[reached.front()];
        reached.pop_front();
        auto kept = std::remove_if(hidden.begin(), hidden.end(), [&](size_t k) {
            if (!neighbours(from, glyphs[k])) return false;
            take[k] = true;
            reached.push_back(k);
            return true;
        });
        hidden.erase(kept, hidden.end());
    }
    return take;
}

json moveArea(Request& req) {
    fz_rect area = areaArg(req.args);
    fz_matrix matrix = req.args.matrix("matrix");
    std::vector<content::Glyph> glyphs;
    std::vector<bool> take;
    size_t next = 0;
    return editArea(req, area, [&](PageEdit& e, check::PageSnapshot& before) {
        before.recordDuring([&](pdf_processor* also) {
            glyphs = followingPage(e.req, e.page, [&] { return content::pageGlyphs(e.ctx, e.doc, e.pageObj, also); });
        });
        take = movedGlyphs(glyphs, area, pdfcore::PageSpace::ofPageObj(e.ctx, e.pageObj).cropBox());
        content::GlyphEdit edit;
        edit.matrix = matrix;
        // The edit meets the glyphs in the order they were listed; the area decides any it does not
        // recognise.
        edit.decide = [&](const content::Glyph& g) {
            size_t k = next++;
            bool same = k < glyphs.size() && glyphs[k].cid == g.cid && glyphs[k].origin.x == g.origin.x &&
                        glyphs[k].origin.y == g.origin.y;
            bool moved = same ? bool(take[k]) : content::centreInside(g, area);
            return moved ? content::GlyphAction::Transform : content::GlyphAction::Keep;
        };
        return edit;
    });
}

json recolorArea(Request& req) {
    fz_rect area = areaArg(req.args);
    content::GlyphEdit edit;
    edit.colour = req.args.hex("color");
    edit.decide = [area](const content::Glyph& g) {
        return content::centreInside(g, area) ? content::GlyphAction::Recolour : content::GlyphAction::Keep;
    };
    return editArea(req, area, [&](PageEdit&, check::PageSnapshot& before) {
        before.record();
        return edit;
    });
}

OVPDF_COMMAND(wire::cmd::textMoveArea, moveArea);
OVPDF_COMMAND(wire::cmd::textRecolorArea, recolorArea);

}  // namespace
}  // namespace ovpdf::text
