/*
 * Turns the error MuPDF has just caught into a C++ Error.
 */
#include "pdfcore/error.h"

namespace pdfcore {

void rethrowCaught(fz_context* ctx) {
    int code = fz_caught(ctx);
    const char* msg = fz_caught_message(ctx);
    throw Error(code, msg ? msg : "unknown MuPDF error");
}

}  // namespace pdfcore
