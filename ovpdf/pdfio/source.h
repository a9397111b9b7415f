// Opening the request's source file and other input PDFs, with the engine's failure sentences.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "pdfcore/document.h"

namespace ovpdf {

class Request;

struct Source {
    pdfcore::PdfDocument doc;
    std::string path;
    std::string password;
    bool encrypted = false;
    bool mendedStartxref = false;  // read with its wrong startxref put right
    int pages = 0;
    // The /Info keys the edit changes on purpose; every other /Info string must come out as it was.
    std::set<std::string> editedInfo;
    // The file as it was when it was opened (openSource only): an update is only ever appended to
    // these very bytes.
    struct Stamp {
        bool known = false;
        unsigned long long device = 0, inode = 0;
        long long size = 0, modifiedNs = 0;
    } stamp;
    pdf_document* get() const { return doc.get(); }
};

// How the file doc reads looks now (unknown when doc was not opened from a file by openPdf).
Source::Stamp fileStamp(const pdfcore::PdfDocument& doc);

// Opens args "src" with args "password". Failures: io, open, password.
Source openSource(Request& req);

// Opens an input file the request names (inserted or combined files), with password when the
// caller knows it. A protected input whose password is not given (or not right) fails with code
// "password" naming the file, since its pages cannot be used.
Source openInputPdf(Request& req, const std::string& path, const std::string& password = {});

// Runs body with doc's page map loaded, so each page lookup by index is constant time instead of a
// walk of the tree; the map is dropped again however body ends.
void withPageMap(fz_context* ctx, pdf_document* doc, const std::function<void()>& body);

}  // namespace ovpdf
