// Where each page sits in the scrolled document area, for a given zoom and display mode. Pure
// geometry: no widgets, so it can be checked with plain numbers.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <vector>

namespace orvik {

enum class DisplayMode { SinglePage = 0, SinglePageContinuous = 1, TwoUp = 2, TwoUpContinuous = 3 };

struct PageLayout {
    // Page rectangles in document-area pixels; an empty rectangle for a page not shown (the
    // non-continuous modes show one page, or one pair, at a time).
    std::vector<QRectF> rects;
    QSizeF size;  // the whole document area
    // The rows shown, top to bottom: row k holds pages from (firstRow + k) * perRow on, and spans
    // rowTops[k] to rowBottoms[k]. Both only grow, so the rows at a height are found by a binary
    // search: asking which pages are in view costs the same on a long document as on a short one.
    int perRow = 1, firstRow = 0;
    std::vector<double> rowTops, rowBottoms;

    static constexpr double kMargin = 12;  // around the pages
    static constexpr double kGap = 10;     // between pages when page breaks are shown

    // sizes: displayed page sizes in points; scale: pixels per point; viewportWidth: pages
    // narrower than the viewport are centred in it; shownPage: the page (or the first of the pair)
    // the non-continuous modes show.
    static PageLayout compute(const std::vector<QSizeF>& sizes, double scale, DisplayMode mode, bool pageBreaks,
                              double viewportWidth, int shownPage);

    // The pages whose rectangles meet area, in order.
    std::vector<int> pagesIn(const QRectF& area) const;
    // The page whose rectangle holds point; with nearest, the page nearest to it when none does
    // (the first of equally near ones). -1 when no page is shown.
    int pageAt(QPointF point, bool nearest) const;
    // The page that takes up most of area's height (the first of equals); 0 when none meets it.
    int mostShown(const QRectF& area) const;

    // The scale at which the widest page (pair) fills the viewport's width, for automatic scaling.
    static double fitWidthScale(const std::vector<QSizeF>& sizes, DisplayMode mode, double viewportWidth);

    static bool continuous(DisplayMode m) {
        return m == DisplayMode::SinglePageContinuous || m == DisplayMode::TwoUpContinuous;
    }
    static bool twoUp(DisplayMode m) { return m == DisplayMode::TwoUp || m == DisplayMode::TwoUpContinuous; }

private:
    // Calls fn(page, rect) for each page of the row shown at index row that has a rectangle.
    template <typename Fn>
    void forEachPageOfRow(size_t row, Fn&& fn) const;
};

}  // namespace orvik
