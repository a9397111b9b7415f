// Version files written as an incremental update: the source's own bytes (cloned where the file
// system can share them, else copied) followed by the objects the edit changed, a cross-reference
// section of the source's kind (a table after a table, a stream after a stream) with /Prev, and a
// trailer. The source's object streams and compression stay as they were; the changed objects keep
// the source's encryption. An edit costs about a copy of its file instead of a whole rewrite.
#pragma once

#include <string>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf {

class Request;
class TempFile;
struct Source;

// Why the edit of doc cannot go into an update of its source, or "" when it can: the source needed
// repair, it is no longer the file that was read (size, identity or time changed), the edit touched
// the encryption, or MuPDF holds changes of a kind the update cannot carry.
std::string whyNotAppendable(fz_context* ctx, pdf_document* doc, const Source& src);

// What appendUpdate wrote, for the check that reads it back.
struct AppendedUpdate {
    std::vector<int> objects;  // in use in the update, streams among them
    long long xrefOffset = 0;  // where the update's cross-reference section starts
    int size = 0;              // the update's /Size
};

// Writes tmp as src's bytes plus the update holding doc's changes. Throws Failure("io") when the
// file cannot be written or the source changed while it was copied; MuPDF errors as pdfcore::Error.
AppendedUpdate appendUpdate(Request& req, pdf_document* doc, const Source& src, const TempFile& tmp);

// Checks the written file's update against what was written: the last cross-reference section is
// the update's, every object in it loads, and every stream in it decodes. Throws std::exception.
void checkAppendedUpdate(fz_context* ctx, pdf_document* written, const AppendedUpdate& update);

}  // namespace ovpdf
