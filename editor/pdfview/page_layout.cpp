#include "pdfview/page_layout.h"

#include <algorithm>
#include <cmath>

namespace orvik {

PageLayout PageLayout::compute(const std::vector<QSizeF>& sizes, double scale, DisplayMode mode, bool pageBreaks,
                               double viewportWidth, int shownPage) {
    PageLayout out;
    const int n = int(sizes.size());
    out.rects.assign(size_t(n), QRectF());
    if (n == 0) return out;
    const double gap = pageBreaks ? kGap : 0;
    const int perRow = twoUp(mode) ? 2 : 1;
    int firstRow = 0, lastRow = (n + perRow - 1) / perRow - 1;
    if (!continuous(mode)) {
        firstRow = lastRow = std::clamp(shownPage, 0, n - 1) / perRow;
    }
    // Widest row decides the area's width so rows stay centred on one axis.
    double areaWidth = 0;
    for (int row = 0; row <= (n + perRow - 1) / perRow - 1; ++row) {
        double w = 0;
        for (int k = 0; k < perRow; ++k) {
            int i = row * perRow + k;
            if (i < n) w += std::round(sizes[size_t(i)].width() * scale) + (k > 0 ? gap : 0);
        }
        areaWidth = std::max(areaWidth, w);
    }
    areaWidth = std::max(areaWidth + 2 * kMargin, viewportWidth);

    double y = kMargin;
    for (int row = firstRow; row <= lastRow; ++row) {
        double rowWidth = 0, rowHeight = 0;
        for (int k = 0; k < perRow; ++k) {
            int i = row * perRow + k;
            if (i >= n) break;
            rowWidth += std::round(sizes[size_t(i)].width() * scale) + (k > 0 ? gap : 0);
            rowHeight = std::max(rowHeight, std::round(sizes[size_t(i)].height() * scale));
        }
        double x = std::floor((areaWidth - rowWidth) / 2);
        for (int k = 0; k < perRow; ++k) {
            int i = row * perRow + k;
            if (i >= n) break;
            double w = std::round(sizes[size_t(i)].width() * scale);
            double h = std::round(sizes[size_t(i)].height() * scale);
            out.rects[size_t(i)] = QRectF(x, y + std::floor((rowHeight - h) / 2), w, h);
            x += w + gap;
        }
        y += rowHeight + (row < lastRow ? gap : 0);
    }
    out.size = QSizeF(areaWidth, y + kMargin);
    return out;
}

double PageLayout::fitWidthScale(const std::vector<QSizeF>& sizes, DisplayMode mode, double viewportWidth) {
    const int perRow = twoUp(mode) ? 2 : 1;
    double widest = 0;
    for (size_t i = 0; i < sizes.size(); i += size_t(perRow)) {
        double w = 0;
        for (int k = 0; k < perRow && i + size_t(k) < sizes.size(); ++k) w += sizes[i + size_t(k)].width();
        widest = std::max(widest, w);
    }
    if (widest <= 0) return 1.0;
    double usable = viewportWidth - 2 * kMargin - (perRow - 1) * kGap;
    return std::clamp(usable / widest, 0.1, 8.0);
}

}  // namespace orvik
