// The per-thread allocation budget: MuPDF allocations beyond it fail as memory errors, on that
// thread only, and only while the budget lives.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"

namespace {

// A 2000 x 2000 RGB pixmap: 12 MB.
pdfcore::Pixmap bigPixmap(fz_context* ctx) {
    return pdfcore::Pixmap(
        ctx, pdfcore::call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), 2000, 2000, nullptr, 0); }));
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
        pdfcore::Pixmap small(
            ctx, pdfcore::call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), 100, 100, nullptr, 0); }));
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

TEST(AllocationBudget, HelperThreadsSharingItDrawOnTheSameBudget) {
    fz_context* ctx = pdfcore::ctx();
    pdfcore::AllocationBudget budget(20 << 20);  // room for one 12 MB pixmap, not two
    const pdfcore::AllocationBudget* shared = pdfcore::AllocationBudget::current();
    ASSERT_EQ(shared, &budget);
    std::promise<void> holding, release;
    std::thread helper([&] {
        pdfcore::SharedBudget join(shared);
        pdfcore::PrivateContext own;  // a context of its own, as page work uses
        pdfcore::Pixmap held = bigPixmap(own.get());
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    EXPECT_GE(budget.used(), size_t(12'000'000));
    try {
        bigPixmap(ctx);
        ADD_FAILURE() << "a second 12 MB pixmap fitted next to the helper's in a 20 MiB budget";
    } catch (const pdfcore::Error& e) {
        EXPECT_TRUE(e.isMemory()) << e.what();
    }
    release.set_value();
    helper.join();
    // What the helper allocated went back to the budget when it was freed.
    EXPECT_LT(budget.used(), size_t(1'000'000));
    EXPECT_TRUE(bigPixmap(ctx));
}

TEST(AllocationBudget, AHelperThreadWithoutTheShareIsNotCounted) {
    pdfcore::AllocationBudget budget(1 << 20);
    size_t before = budget.used();
    std::thread other([&] {
        pdfcore::PrivateContext own;
        fz_context* ctx = own.get();
        EXPECT_TRUE(bigPixmap(ctx));
    });
    other.join();
    EXPECT_EQ(budget.used(), before);
}

}  // namespace
