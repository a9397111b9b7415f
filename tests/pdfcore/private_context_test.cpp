// Private contexts: independent of the shared ones, yet under the same per-thread allocation
// budget and warning routing, and usable on several threads at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pdf_builder.h"
#include "pdfcore/context.h"
#include "pdfcore/document.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"

namespace {

using pdfcore::call;

// The budget and the context are tied only by running on the same thread: neither is handed to the
// other.
TEST(PrivateContext, AllocationsCountAgainstTheThreadsBudget) {
    pdfcore::PrivateContext own;
    fz_context* ctx = own.get();
    pdfcore::AllocationBudget budget(1 << 20);
    // At three bytes a pixel the samples need 2000 * 2000 * 3 = 12,000,000 bytes, against a budget
    // of 1,048,576, so the request has to fail whatever small allocations came before it.
    try {
        // 2000 x 2000 RGB: 12 MB.
        pdfcore::Pixmap p(ctx,
                          call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), 2000, 2000, nullptr, 0); }));
        FAIL() << "a 12 MB pixmap fitted in a 1 MiB budget";
    } catch (const pdfcore::Error& e) {
        // Checking the kind keeps an unrelated MuPDF error from passing as a budget refusal.
        EXPECT_TRUE(e.isMemory()) << e.what();
    }
}

TEST(PrivateContext, WarningsReachTheThreadsSink) {
    std::vector<std::string> seen;
    // The sink holds a reference to `seen`, so it must not stay installed after this test returns.
    pdfcore::ContextPool::setThreadWarningSink([&](const char* m) { seen.emplace_back(m); });
    {
        pdfcore::PrivateContext own;
        fz_warn(own.get(), "private context warning");
    }
    // Removed before the first ASSERT, which returns at once on failure and would leave the thread
    // with a sink pointing at a dead vector.
    pdfcore::ContextPool::setThreadWarningSink({});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "private context warning");
}

// Joins the characters of a page with nothing between lines or blocks. Code points from 128 up
// become '?', so the result is plain ASCII, one byte per character.
std::string pageText(fz_context* ctx, pdf_document* doc, int index) {
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    pdfcore::StextPage text(ctx,
                            call(ctx, [&] { return fz_new_stext_page_from_page(ctx, &page.get()->super, nullptr); }));
    std::string out;
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        // `u` is a union, and its text member is valid only for text blocks.
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next)
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) out += ch->c < 128 ? char(ch->c) : '?';
    }
    return out;
}

// Each thread opens the same file in a context of its own and reads every page; all read the same.
TEST(PrivateContext, ThreadsReadOneFileSideBySide) {
    std::string dir = fixtures::makeTempDir("private-ctx");
    std::string path = dir + "/text.pdf";
    fixtures::writeTextPdf(path, 12);
    constexpr int kThreads = 4;
    // Sized before the threads start: each thread writes only its own element and the outer
    // vectors never reallocate, so no lock is needed.
    std::vector<std::vector<std::string>> texts(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // An exception leaving a thread function ends the process through std::terminate, so
            // its message is kept for the main thread to report.
            try {
                // Declared before the document, so it is destroyed after it.
                pdfcore::PrivateContext own;
                pdfcore::OpenedPdf opened = pdfcore::openPdf(own.get(), path);
                for (int i = 0; i < 12; ++i) texts[t].push_back(pageText(own.get(), opened.doc.get(), i));
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(errors[t], "");
        // Stops before the loop below indexes pages that a failed thread never read.
        ASSERT_EQ(texts[t].size(), 12u);
        for (int i = 0; i < 12; ++i) {
            EXPECT_NE(texts[t][i].find("Page " + std::to_string(i + 1)), std::string::npos) << texts[t][i];
            EXPECT_EQ(texts[t][i], texts[0][i]);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
