/*
 * Writes the path operators for rectangles and ellipses and works out the points of an arrow. The
 * path functions neither set colours nor paint; the caller does that before and after them.
 */
#include "draw/shape_path.h"

#include <algorithm>
#include <cmath>

namespace ovpdf::draw {

void rectPath(content::Ops& ops, fz_rect r) {
    ops.num(r.x0).num(r.y0).num(r.x1 - r.x0).num(r.y1 - r.y0).line("re");
}

void ellipsePath(content::Ops& ops, fz_rect r) {
    // Control-point distance of a quarter circle drawn as one cubic Bézier.
    constexpr double k = 0.5523;
    double cx = (r.x0 + r.x1) / 2.0, cy = (r.y0 + r.y1) / 2.0;
    double rx = (r.x1 - r.x0) / 2.0, ry = (r.y1 - r.y0) / 2.0;
    // Starts at the right-most point and goes round in four quarters. For the box 0,0 to 100,50
    // the start is (100,25) and the first curve ends at (50,50).
    ops.num(cx + rx).num(cy).line("m");
    ops.num(cx + rx).num(cy + k * ry).num(cx + k * rx).num(cy + ry).num(cx).num(cy + ry).line("c");
    ops.num(cx - k * rx).num(cy + ry).num(cx - rx).num(cy + k * ry).num(cx - rx).num(cy).line("c");
    ops.num(cx - rx).num(cy - k * ry).num(cx - k * rx).num(cy - ry).num(cx).num(cy - ry).line("c");
    ops.num(cx + k * rx).num(cy - ry).num(cx + rx).num(cy - k * ry).num(cx + rx).num(cy).line("c");
    ops.line("h");
}

// a and b must differ, since the direction is divided by their distance. The head grows with the
// line: width 1 gives length 6, width 4 gives 12.
Arrow arrowGeometry(fz_point a, fz_point b, float width) {
    constexpr double kHalfAngle = 25.0 * M_PI / 180.0;
    double len = std::max(6.0, 3.0 * width);
    double dx = b.x - a.x, dy = b.y - a.y;
    double d = std::hypot(dx, dy);
    double ux = dx / d, uy = dy / d;
    double half = len * std::tan(kHalfAngle);
    fz_point base = fz_make_point(float(b.x - ux * len), float(b.y - uy * len));
    Arrow out;
    out.shaftEnd = d > len ? base : a;
    out.head[0] = b;
    // (-uy, ux) is the direction turned by 90 degrees, so the two corners lie on opposite sides of
    // the shaft.
    out.head[1] = fz_make_point(float(base.x - uy * half), float(base.y + ux * half));
    out.head[2] = fz_make_point(float(base.x + uy * half), float(base.y - ux * half));
    return out;
}

}  // namespace ovpdf::draw
