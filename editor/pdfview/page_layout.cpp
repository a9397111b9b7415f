/*
 * Turns page sizes and a zoom into pixel rectangles stacked in rows of one or two pages, then
 * finds the pages in an area, at a point or filling most of a view. compute() records the top and
 * bottom of each row it places; the queries binary-search those and look only at pages of rows
 * that can matter. fitWidthScale() needs page sizes alone, no computed layout.
 */
#include "pdfview/page_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvik {

PageLayout PageLayout::compute(const std::vector<QSizeF>& sizes, double scale, DisplayMode mode, bool pageBreaks,
                               double viewportWidth, int shownPage) {
    PageLayout out;
    const int n = int(sizes.size());
    out.rects.assign(size_t(n), QRectF());
    if (n == 0) return out;
    const double gap = pageBreaks ? kGap : 0;
    const int perRow = twoUp(mode) ? 2 : 1;
    // Rounds up so an odd last page gets its own row: 5 pages in pairs give (5 + 1) / 2 - 1 = 2,
    // so rows 0 to 2.
    int firstRow = 0, lastRow = (n + perRow - 1) / perRow - 1;
    if (!continuous(mode)) {
        // Integer division finds the pair from either of its pages: page 2 or 3 gives row 1.
        firstRow = lastRow = std::clamp(shownPage, 0, n - 1) / perRow;
    }
    // Widest row decides the area's width so rows stay centred on one axis.
    double areaWidth = 0;
    // Measures all rows, even when one is shown, so the area's width stays the same as pages are
    // turned.
    for (int row = 0; row <= (n + perRow - 1) / perRow - 1; ++row) {
        double w = 0;
        for (int k = 0; k < perRow; ++k) {
            int i = row * perRow + k;
            if (i < n) w += std::round(sizes[size_t(i)].width() * scale) + (k > 0 ? gap : 0);
        }
        areaWidth = std::max(areaWidth, w);
    }
    areaWidth = std::max(areaWidth + 2 * kMargin, viewportWidth);

    out.perRow = perRow;
    out.firstRow = firstRow;
    double y = kMargin;
    for (int row = firstRow; row <= lastRow; ++row) {
        double rowWidth = 0, rowHeight = 0;
        for (int k = 0; k < perRow; ++k) {
            int i = row * perRow + k;
            if (i >= n) break;
            rowWidth += std::round(sizes[size_t(i)].width() * scale) + (k > 0 ? gap : 0);
            rowHeight = std::max(rowHeight, std::round(sizes[size_t(i)].height() * scale));
        }
        // A 612-pixel page in a 1000-pixel area starts at x = 194. Whole-pixel positions and sizes
        // keep page edges on the pixel grid.
        double x = std::floor((areaWidth - rowWidth) / 2);
        for (int k = 0; k < perRow; ++k) {
            int i = row * perRow + k;
            if (i >= n) break;
            double w = std::round(sizes[size_t(i)].width() * scale);
            double h = std::round(sizes[size_t(i)].height() * scale);
            // The shorter page of a pair is centred on the taller: heights 792 and 612 put it 90
            // pixels lower.
            out.rects[size_t(i)] = QRectF(x, y + std::floor((rowHeight - h) / 2), w, h);
            x += w + gap;
        }
        out.rowTops.push_back(y);
        out.rowBottoms.push_back(y + rowHeight);
        y += rowHeight + (row < lastRow ? gap : 0);
    }
    out.size = QSizeF(areaWidth, y + kMargin);
    return out;
}

template <typename Fn>
void PageLayout::forEachPageOfRow(size_t row, Fn&& fn) const {
    // row counts from the first row shown: with firstRow 2 and two pages per row, row 0 starts at
    // page 4.
    const size_t first = (size_t(firstRow) + row) * size_t(perRow);
    for (size_t i = first; i < first + size_t(perRow) && i < rects.size(); ++i)
        if (!rects[i].isEmpty()) fn(int(i), rects[i]);
}

std::vector<int> PageLayout::pagesIn(const QRectF& area) const {
    std::vector<int> out;
    // From the first row that ends below the area's top to the last that starts above its bottom.
    size_t row = size_t(std::upper_bound(rowBottoms.begin(), rowBottoms.end(), area.top()) - rowBottoms.begin());
    for (; row < rowTops.size() && rowTops[row] < area.bottom(); ++row)
        forEachPageOfRow(row, [&](int page, const QRectF& r) {
            // A row in range can still hold a page that misses the area, being shorter than its
            // neighbour or off to the side.
            if (r.intersects(area)) out.push_back(page);
        });
    return out;
}

int PageLayout::pageAt(QPointF point, bool nearest) const {
    // The first row that ends at or below the point: rows from there on whose band holds it.
    const size_t below = size_t(std::lower_bound(rowBottoms.begin(), rowBottoms.end(), point.y()) - rowBottoms.begin());
    // Without gaps, neighbouring rows share an edge: with rows 12 to 804 and 804 to 1596, a point
    // at y = 804 is tried against both, the upper first.
    for (size_t row = below; row < rowTops.size() && rowTops[row] <= point.y(); ++row) {
        int hit = -1;
        forEachPageOfRow(row, [&](int page, const QRectF& r) {
            if (hit < 0 && r.contains(point)) hit = page;
        });
        if (hit >= 0) return hit;
    }
    if (!nearest) return -1;
    // Rows outward from the point, up and down, until a row's band alone lies farther away than
    // the nearest page found: every page lies within its row's band.
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    auto bandDistance = [&](size_t row) {
        // Zero inside the band, and squared to compare directly with the squared page distances
        // below.
        const double dy = std::max({rowTops[row] - point.y(), 0.0, point.y() - rowBottoms[row]});
        return dy * dy;
    };
    auto consider = [&](size_t row) {
        forEachPageOfRow(row, [&](int page, const QRectF& r) {
            const double dx = std::max({r.left() - point.x(), 0.0, point.x() - r.right()});
            const double dy = std::max({r.top() - point.y(), 0.0, point.y() - r.bottom()});
            const double d = dx * dx + dy * dy;
            // The upward search runs last, so an equally near page with a lower number must still
            // be able to replace the best.
            if (d < bestDistance || (d == bestDistance && page < best)) {
                bestDistance = d;
                best = page;
            }
        });
    };
    // The infinite starting distance lets the first row in, and <= keeps rows that could tie.
    for (size_t row = below; row < rowTops.size() && bandDistance(row) <= bestDistance; ++row) consider(row);
    for (size_t row = below; row-- > 0 && bandDistance(row) <= bestDistance;) consider(row);
    return best;
}

int PageLayout::mostShown(const QRectF& area) const {
    int best = 0;
    double bestHeight = -1;
    // A page ending more than half a pixel above the area never wins: its rows are skipped.
    size_t row = size_t(std::upper_bound(rowBottoms.begin(), rowBottoms.end(), area.top() - 0.5) - rowBottoms.begin());
    for (; row < rowTops.size() && rowTops[row] <= area.bottom(); ++row)
        forEachPageOfRow(row, [&](int page, const QRectF& r) {
            if (r.top() > area.bottom()) return;
            const double h = std::min(r.bottom(), area.bottom()) - std::max(r.top(), area.top());
            // A later page must show over half a pixel more to win, so rounding differences do not
            // decide: 300.4 does not replace 300.
            if (h > bestHeight + 0.5) {
                bestHeight = h;
                best = page;
            }
        });
    return best;
}

double PageLayout::fitWidthScale(const std::vector<QSizeF>& sizes, DisplayMode mode, double viewportWidth) {
    const int perRow = twoUp(mode) ? 2 : 1;
    double widest = 0;
    for (size_t i = 0; i < sizes.size(); i += size_t(perRow)) {
        double w = 0;
        for (int k = 0; k < perRow && i + size_t(k) < sizes.size(); ++k) w += sizes[i + size_t(k)].width();
        widest = std::max(widest, w);
    }
    // No pages, or pages without width, would mean dividing by zero.
    if (widest <= 0) return 1.0;
    // Margins and the gap keep their pixel size at every zoom, so they come off first: two
    // 600-point pages in 1234 pixels leave 1234 - 24 - 10 = 1200, a scale of 1.0. A viewport
    // narrower than the margins ends at the lower limit of 0.1.
    double usable = viewportWidth - 2 * kMargin - (perRow - 1) * kGap;
    return std::clamp(usable / widest, 0.1, 8.0);
}

}  // namespace orvik
