#include "pdfio/writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <qpdf/QPDFWriter.hh>

#include "pdfcore/document.h"
#include "pdfcore/error.h"
#include "pdfio/appender.h"
#include "pdfio/checked_output.h"
#include "pdfio/kept_strings.h"
#include "pdfio/object_depth.h"
#include "pdfio/qpdf_open.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/request.h"
#include "runtime/log.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

const char kUnsound[] =
    "The PDF engine wrote a file that does not read back correctly, so it was not kept. "
    "Details are in the log.";

// While it marks the objects a save keeps, the writer replaces a stream's indirect /Length by the
// value it points at. When that value is not a number (the stream's own dictionary, or another
// stream whose /Length points back), the dictionary ends up holding itself and the marking recurses
// until the stack runs out. Such a length is replaced by the stream's real size first; objects that
// cannot be read are left for the writer to report.
void settleStreamLengths(fz_context* ctx, pdf_document* doc) {
    int count = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    for (int num = 1; num < count; ++num) {
        call(ctx, [&] {
            pdf_obj* obj = nullptr;
            fz_buffer* raw = nullptr;
            fz_var(obj);
            fz_var(raw);
            fz_try(ctx) {
                if (pdf_obj_num_is_stream(ctx, doc, num)) {
                    obj = pdf_load_object(ctx, doc, num);
                    pdf_obj* len = pdf_dict_get(ctx, obj, PDF_NAME(Length));
                    if (pdf_is_indirect(ctx, len) && !pdf_is_number(ctx, pdf_resolve_indirect_chain(ctx, len))) {
                        raw = pdf_load_raw_stream_number(ctx, doc, num);
                        pdf_dict_put_int(ctx, obj, PDF_NAME(Length), int64_t(raw->len));
                    }
                }
            }
            fz_always(ctx) {
                fz_drop_buffer(ctx, raw);
                pdf_drop_obj(ctx, obj);
            }
            fz_catch(ctx) {
                if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT) fz_rethrow(ctx);
            }
        });
    }
}

void saveWithMupdf(Request& req, pdf_document* doc, const TempFile& tmp, int encrypt) {
    settleStreamLengths(req.ctx, doc);
    checkDepthForSave(req.ctx, doc);
    pdf_write_options o = pdf_default_write_options;
    o.do_garbage = 1;
    o.do_compress = 1;
    o.do_encrypt = encrypt;
    saveMupdfDocument(req.ctx, doc, o, tmp.path(), tmp.finalPath());
}

void setObjectStreams(QPDF& q, QPDFWriter& w) {
    // Object streams need PDF 1.5; older files keep their version and a classic xref table.
    std::string v = q.getPDFVersion();
    bool modern = v.size() >= 3 && (v[0] > '1' || (v[0] == '1' && v[2] >= '5'));
    w.setObjectStreamMode(modern ? qpdf_o_generate : qpdf_o_disable);
}

// Encrypted sources only: their strings are decrypted on reading and encrypted again on writing,
// so a wrong key anywhere on the way turns them into noise that still parses.
void verifyKeptStrings(const Source& src, const std::string& written, bool compareInfo) {
    if (!src.encrypted) return;
    std::string differs;
    try {
        KeptStrings before = readKeptStrings(src.path, src.password);
        KeptStrings after = readKeptStrings(written, src.password);
        if (!compareInfo) before.info.clear();
        differs = keptStringsDiffer(before, after, src.editedInfo);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        differs = std::string("qpdf: ") + e.what();
    }
    if (!differs.empty()) throw Failure(code::internal, kUnsound, "verify: " + differs);
}

}  // namespace

void verifyPdf(Request& req, const std::string& path, const std::string& password, int expectedPages,
               const std::function<void(pdf_document*)>& more) {
    fz_context* ctx = req.ctx;
    try {
        pdfcore::OpenedPdf opened = pdfcore::openPdf(ctx, path, password);
        if (opened.mendedStartxref) throw std::runtime_error("written file's startxref points at the wrong place");
        pdf_document* doc = opened.doc.get();
        int pages = pdfcore::pageCount(ctx, doc);
        if (expectedPages >= 0 && pages != expectedPages)
            throw std::runtime_error("written file has " + std::to_string(pages) + " pages, expected " +
                                     std::to_string(expectedPages));
        if (pages > 0) {
            call(ctx, [&] {
                pdf_obj* contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Contents));
                int n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
                for (int i = 0; i < n; ++i) {
                    pdf_obj* s = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
                    if (pdf_is_stream(ctx, s)) fz_drop_buffer(ctx, pdf_load_stream(ctx, s));
                }
            });
        }
        if (more) more(doc);
        // A file we just wrote needs no repair; if MuPDF had to rebuild its cross-reference table,
        // the file is cut short or broken, however well the repaired copy reads.
        if (call(ctx, [&] { return pdf_was_repaired(ctx, doc); }))
            throw std::runtime_error("written file needed repair");
    } catch (const pdfcore::Error& e) {
        if (e.isMemory()) throw;
        throw Failure(code::internal, kUnsound, std::string("verify: mupdf: ") + e.what());
    } catch (const std::exception& e) {
        throw Failure(code::internal, kUnsound, std::string("verify: ") + e.what());
    }
}

namespace {

// The edit as an update appended to a copy of its source. False when MuPDF could not write the
// update (an object of the source it cannot read, say): the caller then writes the file whole.
bool appendEdit(Request& req, pdf_document* doc, const Source& src, const std::string& dst, int expectedPages) {
    TempFile tmp(dst);
    AppendedUpdate update;
    try {
        update = appendUpdate(req, doc, src, tmp);
    } catch (const pdfcore::Error& e) {
        if (e.isMemory()) throw;
        logLine(std::string("edit written whole: the update could not be made: ") + e.what());
        return false;
    }
    verifyPdf(req, tmp.path(), src.password, expectedPages,
              [&](pdf_document* written) { checkAppendedUpdate(req.ctx, written, update); });
    verifyKeptStrings(src, tmp.path(), true);
    tmp.publish(false);
    return true;
}

}  // namespace

void writeEdit(Request& req, pdf_document* doc, const Source& src, const std::string& dst, int expectedPages) {
    // ORVIK_WHOLE_VERSIONS (set to anything) writes every version whole: the form updates are
    // compared against, and a way back should an update ever be read wrongly elsewhere.
    static const bool wholeOnly = std::getenv("ORVIK_WHOLE_VERSIONS") != nullptr;
    std::string why = wholeOnly ? "whole versions asked for" : whyNotAppendable(req.ctx, doc, src);
    if (why.empty() && appendEdit(req, doc, src, dst, expectedPages)) return;
    if (!why.empty()) logLine("edit written whole: " + why);
    // MuPDF's repair of an encrypted file reads the encryption dictionary's own strings as if they
    // were encrypted too, so keeping that dictionary writes one that no longer opens. Such a file is
    // written plain and sealed again by qpdf with the source's encryption, as derived files are.
    if (src.encrypted && call(req.ctx, [&] { return pdf_was_repaired(req.ctx, doc); })) {
        writeDerived(req, doc, src, dst, expectedPages, false);
        return;
    }
    TempFile tmp(dst);
    saveWithMupdf(req, doc, tmp, PDF_ENCRYPT_KEEP);
    verifyPdf(req, tmp.path(), src.password, expectedPages);
    verifyKeptStrings(src, tmp.path(), true);
    tmp.publish(false);
}

void writeDerived(Request& req, pdf_document* doc, const Source& src, const std::string& out, int expectedPages,
                  bool durable) {
    TempFile plain(out);
    saveWithMupdf(req, doc, plain, PDF_ENCRYPT_NONE);
    if (!src.encrypted) {
        verifyPdf(req, plain.path(), "", expectedPages);
        plain.publish(durable);
        return;
    }
    // MuPDF cannot re-create the owner password it never saw; qpdf copies the source's encryption.
    TempFile sealed(out);
    {
        auto from = openQpdfSource(src.path, src.password);
        auto made = openQpdf(plain.path(), "");
        QPDFWriter w(*made);
        w.copyEncryptionParameters(*from);
        writeQpdf(w, sealed.path(), out);
        takeQpdfWarnings(req, *from);
    }
    verifyPdf(req, sealed.path(), src.password, expectedPages);
    verifyKeptStrings(src, sealed.path(), false);
    sealed.publish(durable);
}

long long writeWithQpdf(Request& req, const std::string& src, const std::string& password, const std::string& dst,
                        bool keepEncryption, bool* wasEncrypted) {
    TempFile tmp(dst);
    int pages = 0;
    {
        auto q = openQpdfSource(src, password, true);
        if (wasEncrypted) *wasEncrypted = q->isEncrypted();
        pages = int(q->getAllPages().size());
        QPDFWriter w(*q);
        setObjectStreams(*q, w);
        w.setPreserveEncryption(keepEncryption);
        writeQpdf(w, tmp.path(), dst);
        takeQpdfWarnings(req, *q);
        req.releaseAfterReply(std::shared_ptr<QPDF>(std::move(q)));
    }
    verifyPdf(req, tmp.path(), keepEncryption ? password : "", pages);
    tmp.publish(true);
    struct stat st {};
    return ::stat(dst.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

}  // namespace ovpdf
