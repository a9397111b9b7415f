// Page-level work of one request spread over a few threads of its own. Each thread has its own
// MuPDF context, sharing nothing with the others, and opens its own instance of the document,
// since a document is used by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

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

}  // namespace ovpdf
