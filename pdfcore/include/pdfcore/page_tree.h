// What a page tree may claim.
#pragma once

#include <cstdint>

namespace pdfcore {

// Whether a file of fileBytes could hold the pages its page tree claims. A /Count that lies by
// millions would send every walk over the pages (and MuPDF's page map) that far; such a tree is
// damaged, however few pages it really has.
bool pageCountFits(int pages, std::uintmax_t fileBytes);

}  // namespace pdfcore
