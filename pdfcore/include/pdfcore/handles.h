// Owning handles for MuPDF objects. Each keeps the context it was made with; the drop functions
// never throw. A handle is only created after the MuPDF call that made the object returned.
#pragma once

#include <utility>

#include "pdfcore/mupdf.h"

namespace pdfcore {

// Drop is part of the type, so a handle stores just a context and a pointer, and copying is
// deleted so that two handles cannot drop the same object.
template <class T, void (*Drop)(fz_context*, T*)>
class Handle {
public:
    Handle() = default;
    Handle(fz_context* ctx, T* p) : ctx_(ctx), p_(p) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Empties the source, so its destructor drops nothing.
    Handle(Handle&& o) noexcept : ctx_(o.ctx_), p_(std::exchange(o.p_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        // Without this check a self-move would drop the object and leave the handle empty.
        if (this != &o) {
            // The old object must go while ctx_ is still the context it was made with.
            reset();
            ctx_ = o.ctx_;
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    // Clearing p_ makes a second reset, or the destructor after it, do nothing.
    void reset() {
        if (p_) Drop(ctx_, p_);
        p_ = nullptr;
    }
    // The caller takes over the drop; get() leaves it with the handle.
    T* release() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    fz_context* context() const { return ctx_; }

private:
    fz_context* ctx_ = nullptr;
    T* p_ = nullptr;
};

// Drop must accept exactly T*, so this passes on the fz_page embedded in the pdf_page.
inline void dropPdfPage(fz_context* ctx, pdf_page* p) {
    fz_drop_page(ctx, &p->super);
}
// fz_drop_path takes a const pointer, which does not match Drop's signature; the wrapper adapts
// it, as dropStrokeState does below.
inline void dropPath(fz_context* ctx, fz_path* p) {
    fz_drop_path(ctx, p);
}
inline void dropStrokeState(fz_context* ctx, fz_stroke_state* s) {
    fz_drop_stroke_state(ctx, s);
}

using PdfDocument = Handle<pdf_document, pdf_drop_document>;
using FzDocument = Handle<fz_document, fz_drop_document>;
using PdfPage = Handle<pdf_page, dropPdfPage>;
using FzPage = Handle<fz_page, fz_drop_page>;
using PdfObj = Handle<pdf_obj, pdf_drop_obj>;
using Buffer = Handle<fz_buffer, fz_drop_buffer>;
using Pixmap = Handle<fz_pixmap, fz_drop_pixmap>;
using Image = Handle<fz_image, fz_drop_image>;
using Font = Handle<fz_font, fz_drop_font>;
using Device = Handle<fz_device, fz_drop_device>;
using DisplayList = Handle<fz_display_list, fz_drop_display_list>;
using StextPage = Handle<fz_stext_page, fz_drop_stext_page>;
using Output = Handle<fz_output, fz_drop_output>;
using Stream = Handle<fz_stream, fz_drop_stream>;
using Colorspace = Handle<fz_colorspace, fz_drop_colorspace>;
using Outline = Handle<fz_outline, fz_drop_outline>;
using Path = Handle<fz_path, dropPath>;
using StrokeState = Handle<fz_stroke_state, dropStrokeState>;

}  // namespace pdfcore
