// Turns an input file into a PDF document: PDFs are opened, pictures become one page each (JPEG
// and JPEG 2000 data kept as they are), SVG and HTML are laid out by MuPDF, plain text is set by the
// engine's own text writer, and Word, PowerPoint and Excel files go through LibreOffice when it is there.
#pragma once

#include <string>

#include "pdfcore/handles.h"

namespace ovpdf {

class Request;

struct Converted {
    pdfcore::PdfDocument doc;  // an instance of its own: callers may change it
    int pages = 0;
};

// A protected PDF opens with password. Throws Failure with a sentence naming the file: "password"
// (a protected PDF without its password), "io" (unreadable),
// "open" (a damaged PDF), "unsupported" (a kind of file that cannot become a PDF), "convert" (the
// conversion failed or LibreOffice is missing).
Converted convertToPdf(Request& req, const std::string& path, const std::string& password = {});

// The text after the last dot of a path's file name, in lower case; empty when there is none.
std::string lowerExtension(const std::string& path);

}  // namespace ovpdf
