// Opening PDF files, with a password when they need one.
#pragma once

#include <stdexcept>
#include <string>

#include "pdfcore/handles.h"

namespace pdfcore {

struct OpenError : std::runtime_error {
    enum class Kind {
        Unreadable,     // missing, not a regular file, or no permission
        NotPdf,         // MuPDF cannot read it as a PDF
        NeedsPassword,  // encrypted, and no password was given
        WrongPassword,  // encrypted, and the password did not unlock it
    };
    OpenError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
    Kind kind;
};

struct OpenedPdf {
    PdfDocument doc;
    bool encrypted = false;
    bool ownerUnlocked = false;  // the password given was the owner password
    // Read with its startxref put right (the file's own points elsewhere; see xref_offset.h).
    bool mendedStartxref = false;
};

// Opens path read-only. A password is tried as UTF-8 bytes, then as Latin-1 bytes; it is ignored
// for a file that needs none. A file that does not open because its startxref points at the wrong
// place is read again with the offset mended (the file itself is not changed). Throws OpenError; the message is
// technical (for logs), not user-facing.
OpenedPdf openPdf(fz_context* ctx, const std::string& path, const std::string& password = {});

// Tries a password on an open document (UTF-8, then Latin-1). Returns MuPDF's result: 0 failed,
// otherwise a bit set (2 user, 4 owner).
int authenticate(fz_context* ctx, pdf_document* doc, const std::string& password);

int pageCount(fz_context* ctx, pdf_document* doc);

}  // namespace pdfcore
