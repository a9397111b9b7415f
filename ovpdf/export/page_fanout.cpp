#include "export/page_fanout.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "pdfcore/context.h"
#include "pdfcore/document.h"
#include "pdfcore/error.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

// Two work-lane jobs may run at once; a few threads each keeps cores free for queries.
constexpr unsigned kMaxThreads = 3;

}  // namespace

void checkPageTree(Request& req, const Source& src) {
    fz_context* ctx = req.ctx;
    int mapped = 0;
    withPageMap(ctx, src.get(), [&] { mapped = src.get()->map_page_count; });
    if (mapped != src.pages)
        fail(code::damaged, "This PDF's page list is damaged: it claims " + std::to_string(src.pages) +
                                " pages but holds " + std::to_string(mapped) + ".");
}

void forEachOnThreads(Request& req, const std::string& path, const std::string& password, size_t count,
                      const std::function<void(fz_context*, pdf_document*, size_t)>& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    // What every thread allocates counts against the request's one budget.
    const pdfcore::AllocationBudget* budget = pdfcore::AllocationBudget::current();
    auto run = [&] {
        try {
            pdfcore::SharedBudget shared(budget);
            // A context of its own: clones of one root would all queue on MuPDF's allocation lock.
            pdfcore::PrivateContext own;
            fz_context* ctx = own.get();
            pdfcore::OpenedPdf opened = pdfcore::openPdf(ctx, path, password);
            // With the page map each page is found at once; without it finding page k walks the tree
            // past k pages, which makes a long flat tree take hours.
            withPageMap(ctx, opened.doc.get(), [&] {
                for (size_t k = next++; k < count && !stop && !req.cookie.abort; k = next++)
                    work(ctx, opened.doc.get(), k);
            });
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
    };
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    size_t threads = std::min<size_t>(count, std::min(kMaxThreads, cores - 1));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (req.cookie.abort) fail(code::stopped, msg::stopped);
}

}  // namespace ovpdf
