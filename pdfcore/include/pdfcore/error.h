// MuPDF reports errors with setjmp/longjmp. A longjmp must never skip C++ frames and a C++
// exception must never unwind through MuPDF's C frames, so every MuPDF call that can throw runs
// inside pdfcore::call: the lambda may hold only C calls and trivially destructible values, and the
// C++ exception is thrown after the fz_try/fz_catch construct has finished.
//
// Ownership: a body that makes a MuPDF object (new, add, keep, load, deep copy) must not go on to
// anything else that can throw while it alone holds that object, since a throw in between skips the
// drop. Make the object in its own call, hand it at once to a handle (pdfcore/handles.h) outside the
// body, and pass get() to the calls that follow; the handle drops it however the function ends.
//     pdfcore::PdfObj dict(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 4); }));
//     call(ctx, [&] { pdf_dict_put_int(ctx, dict.get(), PDF_NAME(F), 4); });
// A fresh object may go straight into a call that takes ownership even when it fails
// (pdf_dict_put_drop, pdf_array_push_drop). Borrowed objects (pdf_dict_get, pdf_array_get, ...;
// see pdfcore/reads.h) are never dropped.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>

#include "pdfcore/mupdf.h"

namespace pdfcore {

struct Error : std::runtime_error {
    Error(int code, const std::string& message) : std::runtime_error(message), fzCode(code) {}
    int fzCode;  // FZ_ERROR_*
    bool isMemory() const { return fzCode == FZ_ERROR_MEMORY; }
    bool isAbort() const { return fzCode == FZ_ERROR_ABORT; }
};

// Copies the caught MuPDF error into an Error and throws it.
[[noreturn]] void rethrowCaught(fz_context* ctx);

template <class F>
auto call(fz_context* ctx, F&& f) -> decltype(f()) {
    using R = decltype(f());
    int failed = 0;
    if constexpr (std::is_void_v<R>) {
        fz_try(ctx) {
            f();
        }
        fz_catch(ctx) {
            failed = 1;
        }
        if (failed) rethrowCaught(ctx);
    } else {
        static_assert(std::is_trivially_copyable_v<R>, "MuPDF calls return C values");
        R r{};
        fz_var(r);
        fz_try(ctx) {
            r = f();
        }
        fz_catch(ctx) {
            failed = 1;
        }
        if (failed) rethrowCaught(ctx);
        return r;
    }
}

}  // namespace pdfcore
