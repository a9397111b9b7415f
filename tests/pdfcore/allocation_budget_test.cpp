// The per-thread allocation budget: MuPDF allocations beyond it fail as memory errors, on that
// thread only, and only while the budget lives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "fixtures/pdf_builder.h"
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

// A refused allocation makes MuPDF empty its store to find room. Made while the thread holds
// FreeType's lock (FreeType allocates through us inside every call MuPDF makes to it), that emptying
// dropped a stored font, which waits for the same lock: the thread hung on itself. Render workers
// whose page was stopped met it under load.
TEST(AllocationBudget, AnAllocationRefusedInsideFreeTypeDoesNotWaitOnItself) {
    const std::string dir = fixtures::makeTempDir("budget-lock");
    const std::string file = dir + "/text.pdf";
    fixtures::writeTextPdf(file, 1);
    auto attempt = std::async(std::launch::async, [&] {
        fz_context* ctx = pdfcore::ctx();
        // Read the page once so its font sits in the store, held by nothing else.
        pdfcore::call(ctx, [&] {
            fz_document* doc = fz_open_document(ctx, file.c_str());
            fz_page* page = fz_load_page(ctx, doc, 0);
            fz_rect box = fz_empty_rect;
            fz_device* dev = fz_new_bbox_device(ctx, &box);
            fz_run_page(ctx, page, dev, fz_identity, nullptr);
            fz_close_device(ctx, dev);
            fz_drop_device(ctx, dev);
            fz_drop_page(ctx, page);
            fz_drop_document(ctx, doc);
        });
        pdfcore::AllocationBudget spent(1);
        fz_lock(ctx, FZ_LOCK_FREETYPE);
        void* p = fz_malloc_no_throw(ctx, 256);
        fz_unlock(ctx, FZ_LOCK_FREETYPE);
        bool given = p != nullptr;
        fz_free(ctx, p);
        // Outside the lock the budget refuses as before.
        void* q = fz_malloc_no_throw(ctx, 256);
        bool refused = q == nullptr;
        fz_free(ctx, q);
        return given && refused;
    });
    if (attempt.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the allocation waited on the lock its own thread holds";
        std::_Exit(1);  // the stuck thread cannot be joined
    }
    EXPECT_TRUE(attempt.get());
    std::filesystem::remove_all(dir);
}

}  // namespace
