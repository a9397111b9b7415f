// Taking out what hidden layers draw: page and form content inside marked content of an optional
// content group (or membership dictionary) that the document's default configuration hides, and
// XObjects placed with such an /OC, are dropped with the content rewriter. Annotations in hidden
// layers are the structure stage's part; the layer dictionaries themselves go there too once all
// their content is gone.
#pragma once

#include "pdfcore/mupdf.h"

class QPDF;

namespace ovpdf {

class Request;
struct StageLog;

// doc and q must hold the same file (the same object numbers); q's pages and forms get the new
// content. Sets log.hiddenContentGone when no hidden content is left.
void removeHiddenContent(Request& req, pdf_document* doc, QPDF& q, StageLog& log);

}  // namespace ovpdf
