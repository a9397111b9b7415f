/*
 * Opens the source for an edit, hands out the loaded page on request, and releases that page
 * before passing the changed document to writeEdit.
 */
#include "pdfio/edit.h"

#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfio/writer.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {

// Members initialise in declaration order: dst is read before the source opens, and doc needs src
// already built.
Edit::Edit(Request& r) : req(r), dst(r.args.dst()), src(openSource(r)), ctx(r.ctx), doc(src.get()) {}

void Edit::write() {
    write(src.pages);
}

void Edit::write(int expectedPages) {
    loaded_.reset();
    writeEdit(req, doc, src, dst, expectedPages);
}

PageEdit::PageEdit(Request& r, const std::string& key)
    : Edit(r), page(r.args.page(key, src.pages)), pageObj(pdfcore::lookupPage(ctx, doc, page)) {}

pdf_page* PageEdit::loadPage() {
    if (!loaded_) loaded_ = pdfcore::PdfPage(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, page); }));
    return loaded_.get();
}

}  // namespace ovpdf
