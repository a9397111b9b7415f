// The one place the MuPDF C headers are included from C++.
#pragma once
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
