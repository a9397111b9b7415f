// The opening step every edit shares. Edit reads "dst" and opens "src" with "password"; PageEdit
// also checks "page" against the page count and looks up that page's dictionary. write() saves the
// edited document to dst with the edit policy (writer.h). A handler reads the arguments that need
// no file before it makes its Edit, so a bad request never opens one.
#pragma once

#include <string>

#include "pdfcore/handles.h"
#include "pdfio/source.h"

namespace ovpdf {

class Request;

class Edit {
public:
    explicit Edit(Request& req);
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;

    // Writes dst; the written file must have expectedPages pages (the source's count by default).
    void write();
    void write(int expectedPages);

    Request& req;
    const std::string dst;
    Source src;
    fz_context* const ctx;
    pdf_document* const doc;  // owned by src

protected:
    // Released before writing, so the page's objects are back in the document.
    pdfcore::PdfPage loaded_;
};

class PageEdit : public Edit {
public:
    // key: the argument holding the page index.
    explicit PageEdit(Request& req, const std::string& key = "page");

    // The page loaded for MuPDF's annotation and widget calls; kept until write().
    pdf_page* loadPage();

    const int page;
    pdf_obj* const pageObj;  // borrowed from the document
};

}  // namespace ovpdf
