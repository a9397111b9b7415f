// The paths of the shapes "draw.shape" adds, as content-stream operators in page space.
#pragma once

#include "content/ops.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::draw {

// Rectangle r as one closed subpath.
void rectPath(content::Ops& ops, fz_rect r);
// The ellipse inscribed in r, four Bézier arcs.
void ellipsePath(content::Ops& ops, fz_rect r);

// An arrow from a to b: the shaft stops where the head begins, so neither overlaps the other
// (overlaps would show darker when the shape is translucent).
struct Arrow {
    fz_point shaftEnd;  // equals a when the head is longer than the segment
    fz_point head[3];   // tip first
};
Arrow arrowGeometry(fz_point a, fz_point b, float width);

}  // namespace ovpdf::draw
