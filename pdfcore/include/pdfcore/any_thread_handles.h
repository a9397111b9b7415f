// Owning handles for MuPDF objects that outlive the thread that made them: a document that several
// threads read in turn under its own lock, or a display list recorded on one thread and painted on
// another. Handle (handles.h) drops with the context it was made with, which is right for an object
// that never leaves its thread; a context clone must only be used on its own thread, so these drop
// with the context of the thread that lets go of them instead (contexts clone one root, so any of
// them may drop what another made).
#pragma once

#include <utility>

#include "pdfcore/context.h"
#include "pdfcore/handles.h"

namespace pdfcore {

template <class T, void (*Drop)(fz_context*, T*)>
class AnyThreadHandle {
public:
    AnyThreadHandle() = default;
    // Takes the object over from a handle of the thread that made it.
    explicit AnyThreadHandle(Handle<T, Drop>&& h) : p_(h.release()) {}
    AnyThreadHandle(const AnyThreadHandle&) = delete;
    AnyThreadHandle& operator=(const AnyThreadHandle&) = delete;
    AnyThreadHandle(AnyThreadHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    AnyThreadHandle& operator=(AnyThreadHandle&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~AnyThreadHandle() { reset(); }

    void reset() {
        if (p_) Drop(ctx(), p_);
        p_ = nullptr;
    }
    // Gives the object up without dropping it.
    T* release() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

using AnyThreadPdfDocument = AnyThreadHandle<pdf_document, pdf_drop_document>;
using AnyThreadPdfPage = AnyThreadHandle<pdf_page, dropPdfPage>;
using AnyThreadDisplayList = AnyThreadHandle<fz_display_list, fz_drop_display_list>;

}  // namespace pdfcore
