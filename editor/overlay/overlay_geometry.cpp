// The handle squares and the resize rule, shared by the preview and the release of a resize.
#include <algorithm>
#include <cmath>

#include "overlay/overlay.h"

namespace orvik::overlay_geometry {

// Works out rectangles for the overlay without touching any state: turning negative sizes round,
// keeping a rectangle inside bounds, placing the eight handles and applying a handle drag.
// Painting and hit testing both take the squares from handles, and the preview and the release
// both call resized, so what is seen is what gets grabbed and sent. handles and resized normalize
// their input first and work in view coordinates, with y pointing down.
QRectF normalized(const QRectF& r) {
    return QRectF(QPointF(std::min(r.left(), r.right()), std::min(r.top(), r.bottom())),
                  QSizeF(std::abs(r.width()), std::abs(r.height())));
}

// Shifts the rectangle without changing its size. Along an axis from 0 to 612, a size of 50 at
// position 590 moves back to 562.
PdfRect keptInside(const PdfRect& r, const PdfRect& bounds) {
    auto along = [](double pos, double size, double lo, double hi) {
        // Something larger than the bounds cannot fit and keeps its position; clamp would also be
        // undefined with its upper limit below the lower one.
        if (size > hi - lo) return pos;
        return std::clamp(pos, lo, hi - size);
    };
    return PdfRect{along(r.x, r.width, bounds.minX(), bounds.maxX()),
                   along(r.y, r.height, bounds.minY(), bounds.maxY()), r.width, r.height};
}

std::vector<std::pair<Handle, QRectF>> handles(const QRectF& rect) {
    const QRectF g = normalized(rect).adjusted(-2, -2, 2, 2);
    // y down: the bottom edge on screen is g.bottom().
    const QPointF centres[8] = {
        {g.left(), g.bottom()}, {g.center().x(), g.bottom()}, {g.right(), g.bottom()}, {g.right(), g.center().y()},
        {g.right(), g.top()},   {g.center().x(), g.top()},    {g.left(), g.top()},     {g.left(), g.center().y()},
    };
    std::vector<std::pair<Handle, QRectF>> out;
    for (int i = 0; i < 8; ++i) out.push_back({Handle(i), QRectF(centres[i] - QPointF(3.5, 3.5), QSizeF(7, 7))});
    return out;
}

QRectF resized(const QRectF& r0, Handle h, QPointF d, bool keepProportions) {
    const QRectF r = normalized(r0);
    double left = r.left(), right = r.right(), top = r.top(), bottom = r.bottom();
    // A corner handle sets one horizontal and one vertical flag, an edge handle just one, so the
    // other sides stay put.
    const bool movesLeft = h == Handle::bl || h == Handle::tl || h == Handle::l;
    const bool movesRight = h == Handle::br || h == Handle::tr || h == Handle::r;
    const bool movesBottom = h == Handle::bl || h == Handle::b || h == Handle::br;
    const bool movesTop = h == Handle::tl || h == Handle::t || h == Handle::tr;
    if (movesLeft) left += d.x();
    if (movesRight) right += d.x();
    if (movesBottom) bottom += d.y();
    if (movesTop) top += d.y();
    // Dragging a side past its opposite turns the rectangle round: with left 100 and right 150,
    // pulling the right side by -70 gives left 80 and width 20. Sizes below 4 are raised to 4.
    QRectF n(std::min(left, right), std::min(top, bottom), std::max(std::abs(right - left), 4.0),
             std::max(std::abs(bottom - top), 4.0));
    const bool corner = h == Handle::bl || h == Handle::br || h == Handle::tr || h == Handle::tl;
    if (keepProportions && corner && r.width() > 0 && r.height() > 0) {
        // The larger ratio wins, so the result covers the dragged size: 100 by 50 dragged to 150
        // by 60 gives k = 1.5 and 150 by 75. The test above keeps zero sizes out of the division.
        const double k = std::max(n.width() / r.width(), n.height() / r.height());
        const double w = r.width() * k, hgt = r.height() * k;
        // The corner opposite the dragged one stays where it was.
        switch (h) {
            case Handle::tr:  // bottom-left stays
                n = QRectF(r.left(), r.bottom() - hgt, w, hgt);
                break;
            case Handle::br:  // top-left stays
                n = QRectF(r.left(), r.top(), w, hgt);
                break;
            case Handle::bl:  // top-right stays
                n = QRectF(r.right() - w, r.top(), w, hgt);
                break;
            default:  // tl: bottom-right stays
                n = QRectF(r.right() - w, r.bottom() - hgt, w, hgt);
                break;
        }
    }
    return n;
}

}  // namespace orvik::overlay_geometry
