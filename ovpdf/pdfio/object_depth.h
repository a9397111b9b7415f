// How deep a walk over a document's objects goes. MuPDF's writer marks the objects it keeps by
// recursion, one stack frame per dictionary or array on the way down (through references too), and
// copying pages into another document recurses the same way. A file can make that path as long as
// it likes (a chain of objects each pointing to the next, a field tree a hundred thousand levels
// deep) and so run any thread out of stack. These checks walk the same way with a stack of their
// own and refuse what is too deep, before MuPDF is handed the objects.
#pragma once

#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf {

// More nesting than this is refused. Real documents stay far below it (a long chain of pages linked
// to the next page is a few frames per page); the engine's threads have stack for several times as
// many frames of MuPDF's recursions.
constexpr int kMaxObjectDepth = 100000;

// The deepest nesting a recursive walk from each of `from` in turn meets, following references in
// the order MuPDF's writer does and visiting each object once (over all of them, as one page copy
// shares what it copied among the pages); the walk stops once it passes `limit` and returns
// limit + 1. Objects that cannot be read count as empty.
int objectDepth(fz_context* ctx, const std::vector<pdf_obj*>& from, int limit = kMaxObjectDepth);

// Fails with code "damaged" when the objects a save keeps (everything reachable from the trailer)
// nest deeper than kMaxObjectDepth.
void checkDepthForSave(fz_context* ctx, pdf_document* doc);

// The same for the objects reachable from pages, which are about to be copied into another document.
void checkDepthForCopy(fz_context* ctx, const std::vector<pdf_obj*>& pages);

}  // namespace ovpdf
