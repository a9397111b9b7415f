// Golden values for the page-space helper both programs share: wire space (PDF user space, y up,
// unrotated) against MuPDF's displayed space (rotated, y down, origin at the crop box's top-left).
#include "pdfcore/pagespace.h"

#include <gtest/gtest.h>

#include "fixtures/geometry_fixtures.h"
#include "fixtures/scratch_dir.h"
#include "pdfcore/context.h"
#include "pdfcore/document.h"
#include "pdfcore/error.h"

namespace {

struct Golden {
    int page;
    fz_point wire, fz;
};

// Worked out by hand from each page's boxes and /Rotate (see writeGeometryPdf).
const Golden kPoints[] = {
    // 612 x 792, unrotated: only the y axis flips.
    {0, {72, 720}, {72, 72}},
    {0, {0, 0}, {0, 792}},
    // 842 x 595, /Rotate 90: the page's bottom-left corner is shown top-left; x shown = y, y shown = x.
    {1, {0, 0}, {0, 0}},
    {1, {100, 50}, {50, 100}},
    {1, {842, 595}, {595, 842}},
    // 500 x 300, /Rotate 270 inherited: the top-right corner is shown top-left.
    {2, {500, 300}, {0, 0}},
    {2, {0, 0}, {300, 500}},
    {2, {400, 100}, {200, 100}},
    // MediaBox [100 100 712 892], CropBox [150 200 550 700], /Rotate 90.
    {3, {150, 200}, {0, 0}},
    {3, {550, 700}, {500, 400}},
    {3, {350, 450}, {250, 200}},
    {3, {100, 100}, {-100, -50}},  // outside the crop box: still a plain affine map
};

struct PageSpaceTest : ::testing::Test {
    void SetUp() override {
        fixtures::writeGeometryPdf(dir / "geometry.pdf");
        ctx = pdfcore::ctx();
        doc = pdfcore::openPdf(ctx, dir / "geometry.pdf").doc;
    }
    pdfcore::PageSpace space(int page) {
        pdf_document* d = doc.get();
        pdf_obj* obj = pdfcore::call(ctx, [&] { return pdf_lookup_page_obj(ctx, d, page); });
        return pdfcore::PageSpace::ofPageObj(ctx, obj);
    }
    fixtures::ScratchDir dir{"pagespace"};
    fz_context* ctx = nullptr;
    pdfcore::PdfDocument doc;
};

TEST_F(PageSpaceTest, GoldenPointsBothWays) {
    for (const Golden& g : kPoints) {
        SCOPED_TRACE("page " + std::to_string(g.page) + " wire (" + std::to_string(g.wire.x) + ", " +
                     std::to_string(g.wire.y) + ")");
        pdfcore::PageSpace s = space(g.page);
        fz_point f = s.fromWire(g.wire);
        EXPECT_NEAR(f.x, g.fz.x, 1e-3);
        EXPECT_NEAR(f.y, g.fz.y, 1e-3);
        fz_point w = s.toWire(g.fz);
        EXPECT_NEAR(w.x, g.wire.x, 1e-3);
        EXPECT_NEAR(w.y, g.wire.y, 1e-3);
    }
}

TEST_F(PageSpaceTest, BoxesRotationAndDisplayedSize) {
    struct Row {
        int page, rotation;
        fz_rect crop;
        float w, h;
    } rows[] = {
        {0, 0, {0, 0, 612, 792}, 612, 792},
        {1, 90, {0, 0, 842, 595}, 595, 842},
        {2, 270, {0, 0, 500, 300}, 300, 500},
        {3, 90, {150, 200, 550, 700}, 500, 400},
    };
    auto sizes = fixtures::geometryPdfSizes();
    for (const Row& r : rows) {
        SCOPED_TRACE("page " + std::to_string(r.page));
        pdfcore::PageSpace s = space(r.page);
        EXPECT_EQ(s.rotation(), r.rotation);
        EXPECT_NEAR(s.cropBox().x0, r.crop.x0, 1e-3);
        EXPECT_NEAR(s.cropBox().y0, r.crop.y0, 1e-3);
        EXPECT_NEAR(s.cropBox().x1, r.crop.x1, 1e-3);
        EXPECT_NEAR(s.cropBox().y1, r.crop.y1, 1e-3);
        EXPECT_NEAR(s.displayWidth(), r.w, 1e-3);
        EXPECT_NEAR(s.displayHeight(), r.h, 1e-3);
        EXPECT_NEAR(r.w, sizes[size_t(r.page)].w, 1e-3);
        EXPECT_NEAR(r.h, sizes[size_t(r.page)].h, 1e-3);
    }
}

TEST_F(PageSpaceTest, RectanglesRoundTripAndStayAxisAligned) {
    pdfcore::PageSpace s = space(3);
    fz_rect wire = fz_make_rect(200, 300, 260, 320);
    fz_rect f = s.fromWire(wire);
    EXPECT_NEAR(f.x0, 100, 1e-3);
    EXPECT_NEAR(f.y0, 50, 1e-3);
    EXPECT_NEAR(f.x1, 120, 1e-3);
    EXPECT_NEAR(f.y1, 110, 1e-3);
    fz_rect back = s.toWire(f);
    EXPECT_NEAR(back.x0, wire.x0, 1e-3);
    EXPECT_NEAR(back.y0, wire.y0, 1e-3);
    EXPECT_NEAR(back.x1, wire.x1, 1e-3);
    EXPECT_NEAR(back.y1, wire.y1, 1e-3);
}

TEST_F(PageSpaceTest, LoadedPageAgreesWithPageDictionary) {
    pdf_document* d = doc.get();
    for (int i = 0; i < 4; ++i) {
        pdfcore::PdfPage page(ctx, pdfcore::call(ctx, [&] { return pdf_load_page(ctx, d, i); }));
        pdfcore::PageSpace loaded = pdfcore::PageSpace::of(ctx, page.get());
        pdfcore::PageSpace fromDict = space(i);
        fz_point p = loaded.fromWire(fz_make_point(321, 456));
        fz_point q = fromDict.fromWire(fz_make_point(321, 456));
        EXPECT_NEAR(p.x, q.x, 1e-3) << i;
        EXPECT_NEAR(p.y, q.y, 1e-3) << i;
        // MuPDF's own page bounds are the displayed page.
        fz_rect bounds = pdfcore::call(ctx, [&] { return fz_bound_page(ctx, &page->super); });
        EXPECT_NEAR(bounds.x1 - bounds.x0, loaded.displayWidth(), 1e-3) << i;
        EXPECT_NEAR(bounds.y1 - bounds.y0, loaded.displayHeight(), 1e-3) << i;
    }
}

}  // namespace
