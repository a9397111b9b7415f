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

    static constexpr double kMargin = 12;  // around the pages
    static constexpr double kGap = 10;     // between pages when page breaks are shown

    // sizes: displayed page sizes in points; scale: pixels per point; viewportWidth: pages
    // narrower than the viewport are centred in it; shownPage: the page (or the first of the pair)
    // the non-continuous modes show.
    static PageLayout compute(const std::vector<QSizeF>& sizes, double scale, DisplayMode mode, bool pageBreaks,
                              double viewportWidth, int shownPage);

    // The scale at which the widest page (pair) fills the viewport's width, for automatic scaling.
    static double fitWidthScale(const std::vector<QSizeF>& sizes, DisplayMode mode, double viewportWidth);

    static bool continuous(DisplayMode m) {
        return m == DisplayMode::SinglePageContinuous || m == DisplayMode::TwoUpContinuous;
    }
    static bool twoUp(DisplayMode m) { return m == DisplayMode::TwoUp || m == DisplayMode::TwoUpContinuous; }
};

}  // namespace orvik
