// Page-level work of one request spread over a few threads of its own. Each thread has its own
// MuPDF context, sharing nothing with the others, and opens its own instance of the document,
// since a document is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf {

class Request;
struct Source;

// Loads src's page map before a request makes anything per page: a page tree that claims far more
// pages than it holds (/Count 2147483647 over one page) fails here, with "memory" when the map
// cannot fit the request's budget, or "damaged" when it holds fewer pages than claimed.
void checkPageTree(Request& req, const Source& src);

// Calls work(ctx, doc, k) once for every k in [0, count), on at most a few threads; k values are
// handed out in increasing order. Every thread's allocations count against the calling thread's
// allocation budget. The first exception thrown stops the rest and is rethrown here.
// The request's abort flag also stops the work (then this throws a "stopped" failure).
void forEachOnThreads(Request& req, const std::string& path, const std::string& password, size_t count,
                      const std::function<void(fz_context*, pdf_document*, size_t)>& work);

// For the exports that write one part per page in page order: prepares pages [0, pages) a batch of
// batchSize at a time, prepare(ctx, doc, page) on forEachOnThreads, then hands each prepared page
// to use(page, prepared) in order and lets it go, so a long document holds one batch at a time.
template <class Prepare, class Use>
void preparePagesInBatches(Request& req, const std::string& path, const std::string& password, int pages,
                           size_t batchSize, Prepare prepare, Use use) {
    using Page = std::invoke_result_t<Prepare, fz_context*, pdf_document*, int>;
    for (size_t first = 0; first < size_t(std::max(pages, 0)); first += batchSize) {
        const size_t count = std::min(batchSize, size_t(pages) - first);
        std::vector<Page> batch(count);
        forEachOnThreads(req, path, password, count, [&](fz_context* ctx, pdf_document* doc, size_t k) {
            batch[k] = prepare(ctx, doc, int(first + k));
        });
        for (size_t k = 0; k < count; ++k) {
            use(int(first + k), batch[k]);
            batch[k] = Page{};
        }
    }
}

}  // namespace ovpdf
