// The per-thread allocation budget: MuPDF allocations beyond it fail as memory errors, on that
// thread only, and only while the budget lives.
#include <gtest/gtest.h>

#include <thread>

#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"

namespace {

// A 2000 x 2000 RGB pixmap: 12 MB.
pdfcore::Pixmap bigPixmap(fz_context* ctx) {
    return pdfcore::Pixmap(ctx, pdfcore::call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), 2000, 2000, nullptr, 0); }));
}

TEST(AllocationBudget, AllocationsBeyondTheBudgetFailAsMemoryErrors) {
    fz_context* ctx = pdfcore::ctx();
    {
        pdfcore::AllocationBudget budget(1 << 20);
        try {
            bigPixmap(ctx);
            FAIL() << "a 12 MB pixmap fitted in a 1 MiB budget";
        } catch (const pdfcore::Error& e) {
            EXPECT_TRUE(e.isMemory()) << e.what();
        }
        // Small work still fits.
        pdfcore::Pixmap small(ctx, pdfcore::call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), 100, 100, nullptr, 0); }));
        EXPECT_TRUE(small);
    }
    EXPECT_TRUE(bigPixmap(ctx));  // the budget ended with its scope
}

TEST(AllocationBudget, CountsWhatTheThreadHolds) {
    fz_context* ctx = pdfcore::ctx();
    size_t before = pdfcore::threadAllocatedBytes();
    {
        pdfcore::Pixmap p = bigPixmap(ctx);
        EXPECT_GE(pdfcore::threadAllocatedBytes(), before + 12'000'000);
    }
    EXPECT_LT(pdfcore::threadAllocatedBytes(), before + 1'000'000);
}

TEST(AllocationBudget, OtherThreadsAreNotLimited) {
    pdfcore::AllocationBudget budget(1 << 20);
    bool ok = false;
    std::thread other([&] {
        fz_context* ctx = pdfcore::ctx();
        ok = bool(bigPixmap(ctx));
    });
    other.join();
    EXPECT_TRUE(ok);
}

}  // namespace
