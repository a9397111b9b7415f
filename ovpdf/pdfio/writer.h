// How the engine writes PDFs. Every policy writes to a temporary file beside the destination,
// re-opens and checks it, and only then renames it into place.
//  - edit: the source's bytes plus an update holding the objects the edit changed (appender.h);
//    where no update can be appended (a source that needed repair, changed encryption), a full
//    MuPDF rewrite of the opened document (unreferenced objects dropped, streams compressed when
//    they are not, encryption kept). Used for version files.
//  - derived: a new document built from the source (extracted or split pages); written by MuPDF,
//    then given the source's encryption by a qpdf pass.
//  - final: the user's saved file, written by qpdf with object streams, encryption kept, fsync'd.
#pragma once

#include <functional>
#include <string>

#include "pdfcore/mupdf.h"

namespace ovpdf {

class Request;
struct Source;

void writeEdit(Request& req, pdf_document* doc, const Source& src, const std::string& dst, int expectedPages);

// durable: fsync before the rename (user-facing outputs).
void writeDerived(Request& req, pdf_document* doc, const Source& src, const std::string& out, int expectedPages,
                  bool durable);

// qpdf rewrite of src to dst. keepEncryption false removes it (security.remove). Opening failures
// get the engine's sentences ("open", "password"). Returns the size of the written file;
// *wasEncrypted (when given) tells whether src was encrypted.
long long writeWithQpdf(Request& req, const std::string& src, const std::string& password, const std::string& dst,
                        bool keepEncryption, bool* wasEncrypted = nullptr);

// Re-opens path (with password) and checks the page count and that the first page's contents load.
// Throws Failure("internal") when the written file is not sound. more (when given) checks the
// re-opened document further and throws std::exception when it is not sound.
void verifyPdf(Request& req, const std::string& path, const std::string& password, int expectedPages,
               const std::function<void(pdf_document*)>& more = {});

}  // namespace ovpdf
