// The picture stage of an optimised save: each image XObject placed somewhere in the document is
// measured (its effective resolution at its largest placement, over pages, forms, patterns and
// annotation appearances), decoded with MuPDF, resampled and re-encoded as the settings ask, and
// its stream replaced in the qpdf document when the result should be kept. Pictures that cannot
// be decoded, that use colour spaces we cannot rewrite, or that would not get smaller (with
// "only_smaller") keep their bytes.
#pragma once

#include <wire/opt_settings.h>

#include <string>
#include <vector>

#include "pdfcore/mupdf.h"

class QPDF;

namespace ovpdf {

class Request;

struct ImageStageResult {
    int pictures = 0;     // placed pictures looked at
    int replaced = 0;     // pictures whose stream was rewritten
    long long saved = 0;  // bytes the rewritten streams saved
    std::vector<std::string> notes;
};

struct ImageStageOptions {
    bool grayscale = false;  // colour pictures become grey
    bool noJpx = false;      // the output's version cannot hold JPEG 2000
};

// doc and q must hold the same file (the same object numbers).
ImageStageResult optimizeImages(Request& req, pdf_document* doc, QPDF& q, const wire::OptImages& settings,
                                const ImageStageOptions& options);

}  // namespace ovpdf
