// "draw.shape": a rectangle, ellipse, line or arrow drawn into the page's own content (not a
// comment), with its stroke colour, optional fill, line width and opacity.
#include <wire/commands.h>

#include <cmath>
#include <optional>

#include "content/appender.h"
#include "content/ops.h"
#include "draw/shape_path.h"
#include "pdfio/edit.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf::draw {
namespace {

// rect is filled in for rectangles and ellipses, a and b for lines and arrows; the unused ones
// stay zero. No fill means outline only.
struct Shape {
    std::string kind;
    fz_rect rect{};
    fz_point a{}, b{};
    pdfcore::Rgb stroke{};
    std::optional<pdfcore::Rgb> fill;
    float width = 1;
    float opacity = 1;
};

Shape readShape(const Args& args) {
    Shape s;
    s.kind = args.oneOf("shape", {"rect", "ellipse", "line", "arrow"});
    if (s.kind == "rect" || s.kind == "ellipse") {
        s.rect = args.area("rect");
        s.stroke = args.hex("stroke");
        s.fill = args.optHex("fill");
    } else {
        const json& pts = args.array("points");
        // A wrong number of points leaves both empty, so one message covers that case and
        // malformed points.
        std::optional<fz_point> a, b;
        if (pts.size() == 2) a = Args::toPoint(pts[0]), b = Args::toPoint(pts[1]);
        if (!a || !b) fail(code::badRequest, quote("points") + " must be two points of two numbers each.");
        // arrowGeometry divides by this distance, so points that coincide must not get through.
        if (std::hypot(b->x - a->x, b->y - a->y) < 0.01)
            fail(code::badRequest, quote("points") + " must be two different points.");
        s.a = *a, s.b = *b;
        s.stroke = args.hex("stroke");
    }
    double width = args.number("width");
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(width > 0 && width <= 100)) fail(code::badRequest, quote("width") + " must be more than 0 and at most 100.");
    s.width = float(width);
    s.opacity = float(args.numberIn("opacity", 0, 1));
    return s;
}

// Builds the operators between q and Q, so that width, colours and opacity do not reach content
// that follows. State is set before the path begins, because PDF does not allow it between
// building a path and painting it. An opaque, unfilled rectangle gives q, w, RG, re, S, Q.
std::string shapeOps(const Shape& s, const std::string& opacityName) {
    content::Ops ops;
    ops.line("q");
    if (!opacityName.empty()) ops.name(opacityName).line("gs");
    ops.num(s.width).line("w");
    ops.rgb(s.stroke[0], s.stroke[1], s.stroke[2]).line("RG");
    if (s.kind == "rect" || s.kind == "ellipse") {
        if (s.fill) ops.rgb((*s.fill)[0], (*s.fill)[1], (*s.fill)[2]).line("rg");
        if (s.kind == "rect")
            rectPath(ops, s.rect);
        else
            ellipsePath(ops, s.rect);
        // B fills and then strokes the path, S only strokes it.
        ops.line(s.fill ? "B" : "S");
    } else {
        // Butt ends, so the line ends exactly at its points (and at an arrow's head).
        ops.num(0).line("J");
        if (s.kind == "line") {
            ops.num(s.a.x).num(s.a.y).line("m").num(s.b.x).num(s.b.y).line("l").line("S");
        } else {
            Arrow arrow = arrowGeometry(s.a, s.b, s.width);
            // arrowGeometry hands back a itself when the head takes up the whole length, so the
            // exact comparison works. With width 1 the head is 6 long, and points 4 apart give a
            // head without a shaft.
            if (arrow.shaftEnd.x != s.a.x || arrow.shaftEnd.y != s.a.y)
                ops.num(s.a.x).num(s.a.y).line("m").num(arrow.shaftEnd.x).num(arrow.shaftEnd.y).line("l").line("S");
            // The head is filled, not stroked, so the stroke colour has to be set as the fill
            // colour as well.
            ops.rgb(s.stroke[0], s.stroke[1], s.stroke[2]).line("rg");
            ops.num(arrow.head[0].x).num(arrow.head[0].y).line("m");
            ops.num(arrow.head[1].x).num(arrow.head[1].y).line("l");
            ops.num(arrow.head[2].x).num(arrow.head[2].y).line("l");
            ops.line("h").line("f");
        }
    }
    ops.line("Q");
    return ops.str();
}

// The shape is read before the page is opened, so bad arguments fail early. The opacity state
// comes first because the operators refer to it by name, and the appender must be committed before
// the write. Full opacity needs no state.
json drawShape(Request& req) {
    Shape shape = readShape(req.args);
    PageEdit e(req);
    content::ContentAppender appender(e.ctx, e.doc, e.pageObj);
    std::string gs = shape.opacity < 1 ? appender.opacityState(shape.opacity, shape.opacity) : std::string();
    appender.append(shapeOps(shape, gs));
    appender.commit();
    e.write();
    return json::object();
}

OVPDF_COMMAND(wire::cmd::drawShape, drawShape);

}  // namespace
}  // namespace ovpdf::draw
