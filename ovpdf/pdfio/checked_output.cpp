#include "pdfio/checked_output.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "runtime/checked_file.h"

namespace ovpdf {
namespace {

// MuPDF calls these from C; a failure leaves through fz_throw, never through a C++ exception.
void outWrite(fz_context* ctx, void* state, const void* data, size_t n) {
    auto* f = static_cast<CheckedFile*>(state);
    if (int err = f->tryWrite(data, n)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write: %s", std::strerror(err));
}

void outSeek(fz_context* ctx, void* state, int64_t offset, int whence) {
    auto* f = static_cast<CheckedFile*>(state);
    if (whence == SEEK_CUR) offset += f->position();
    if (whence == SEEK_END) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek from the end of a file being written");
    if (int err = f->trySeek(offset)) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(err));
}

int64_t outTell(fz_context*, void* state) {
    return static_cast<CheckedFile*>(state)->position();
}

void outClose(fz_context* ctx, void* state) {
    auto* f = static_cast<CheckedFile*>(state);
    if (int err = f->tryFlush()) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write: %s", std::strerror(err));
}

// Runs body with a MuPDF output over a new CheckedFile at path, then closes both; a failed write
// anywhere is reported as the file's own failure rather than as MuPDF's.
void withMupdfOutput(fz_context* ctx, const std::string& path, const std::string& shown,
                     const std::function<void(fz_output*)>& body) {
    CheckedFile file(path, shown);
    pdfcore::Output out(ctx, pdfcore::call(ctx, [&] {
                            fz_output* o = fz_new_output(ctx, 8192, &file, outWrite, outClose, nullptr);
                            o->seek = outSeek;
                            o->tell = outTell;
                            return o;
                        }));
    try {
        body(out.get());
        pdfcore::call(ctx, [&] { fz_close_output(ctx, out.get()); });
    } catch (const pdfcore::Error&) {
        if (file.error()) file.fail();
        throw;
    }
    file.close();
}

// qpdf finishes its pipelines from destructors too, where an exception would end the process; a
// failure is therefore only recorded here (later bytes are dropped) and reported once qpdf returns.
class CheckedPipeline : public Pipeline {
public:
    explicit CheckedPipeline(CheckedFile& file) : Pipeline("output file", nullptr), file_(file) {}
    void write(unsigned char const* data, size_t len) override { file_.tryWrite(data, len); }
    void finish() override { file_.tryFlush(); }

private:
    CheckedFile& file_;
};

}  // namespace

void saveMupdfDocument(fz_context* ctx, pdf_document* doc, const pdf_write_options& options, const std::string& path,
                       const std::string& shown) {
    withMupdfOutput(ctx, path, shown,
                    [&](fz_output* out) { pdfcore::call(ctx, [&] { pdf_write_document(ctx, doc, out, &options); }); });
}

void savePng(fz_context* ctx, const fz_pixmap* pixmap, const std::string& path, const std::string& shown) {
    withMupdfOutput(ctx, path, shown,
                    [&](fz_output* out) { pdfcore::call(ctx, [&] { fz_write_pixmap_as_png(ctx, out, pixmap); }); });
}

void writeQpdf(QPDFWriter& w, const std::string& path, const std::string& shown) {
    CheckedFile file(path, shown);
    CheckedPipeline pipe(file);
    w.setOutputPipeline(&pipe);
    try {
        w.write();
    } catch (...) {
        // qpdf's own failure may be the consequence of a refused write; the write is the cause.
        if (file.error()) file.fail();
        throw;
    }
    file.close();
}

}  // namespace ovpdf
