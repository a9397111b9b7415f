/*
 * Each open goes through pdfcore::openPdf, and its OpenError kinds become fail() calls whose
 * sentences the user can read. After a successful open the pages are counted, and a count the file
 * size cannot support is refused before the Source is handed back. The request's own source and
 * its extra inputs take this same path, but they word their failures differently and only the
 * former records a file stamp. A separate helper keeps a document's page map loaded for the length
 * of a callback.
 */
#include "pdfio/source.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "pdfcore/error.h"
#include "pdfcore/file_stream.h"
#include "pdfcore/page_tree.h"
#include "protocol/failure.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

// A page tree whose /Count claims more pages than the file could hold (even with every page object
// packed and compressed in an object stream) would have whoever walks the pages allocate or loop
// for that many: it is refused as damaged before anything does.
void checkPageCount(const Source& s) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(s.path, ec);
    // The document is already open here, so an unreadable size only skips this check and does not
    // fail the request.
    if (ec) return;
    if (!pdfcore::pageCountFits(s.pages, size))
        fail(code::damaged, "This PDF is damaged: its page tree claims " + std::to_string(s.pages) +
                                " pages, more than the file can hold.");
}

}  // namespace

Source::Stamp fileStamp(const pdfcore::PdfDocument& doc) {
    Source::Stamp st;
    pdf_document* d = doc.get();
    // The descriptor belongs to the open stream, so the stamp describes the file being read even
    // if its path has since been given to another file. Without a descriptor the stamp goes back
    // with known still false.
    int fd = d ? pdfcore::windowedFileDescriptor(d->file) : -1;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return st;
    st.known = true;
    st.device = info.st_dev;
    st.inode = info.st_ino;
    st.size = info.st_size;
    // Seconds are widened before the multiplication; 2 s and 5 ns become 2000000005.
    st.modifiedNs = (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    return st;
}

Source openSource(Request& req) {
    Source s;
    s.path = req.args.src();
    s.password = req.args.password();
    try {
        pdfcore::OpenedPdf opened = pdfcore::openPdf(req.ctx, s.path, s.password);
        s.doc = std::move(opened.doc);
        s.encrypted = opened.encrypted;
        s.mendedStartxref = opened.mendedStartxref;
        s.stamp = fileStamp(s.doc);
    } catch (const pdfcore::OpenError& e) {
        using K = pdfcore::OpenError::Kind;
        // No case needs a break because fail() does not return. The throw after the switch is
        // reached only by a kind that has no case.
        switch (e.kind) {
            case K::Unreadable:
                fail(code::io, quote(s.path) + " could not be read.");
            case K::NotPdf:
                fail(code::open, msg::notPdf);
            case K::NeedsPassword:
                fail(code::password, msg::needsPassword);
            case K::WrongPassword:
                fail(code::password, msg::wrongPassword);
        }
        throw;
    }
    // Counting stands outside the try block, so an error raised here is not reworded as an opening
    // failure.
    s.pages = pdfcore::pageCount(req.ctx, s.get());
    checkPageCount(s);
    return s;
}

Source openInputPdf(Request& req, const std::string& path, const std::string& password) {
    Source s;
    s.path = path;
    s.password = password;
    try {
        pdfcore::OpenedPdf opened = pdfcore::openPdf(req.ctx, path, password);
        s.doc = std::move(opened.doc);
        s.encrypted = opened.encrypted;
        s.mendedStartxref = opened.mendedStartxref;
    } catch (const pdfcore::OpenError& e) {
        using K = pdfcore::OpenError::Kind;
        // This must come before the broader password test, which would otherwise catch a wrong
        // password too and say only that the file is protected.
        if (e.kind == K::WrongPassword && !password.empty())
            fail(code::password, "The password given for " + quote(fileNameOf(path)) + " does not open it.");
        if (e.kind == K::NeedsPassword || e.kind == K::WrongPassword)
            fail(code::password,
                 quote(fileNameOf(path)) + " is protected with a password, so its pages cannot be used.");
        if (e.kind == K::Unreadable) fail(code::io, quote(path) + " could not be read.");
        fail(code::open, quote(fileNameOf(path)) + " could not be opened as a PDF.");
    }
    s.pages = pdfcore::pageCount(req.ctx, s.get());
    checkPageCount(s);
    return s;
}

void withPageMap(fz_context* ctx, pdf_document* doc, const std::function<void()>& body) {
    // Loading stands outside the try block: if it throws, body does not run and nothing is
    // dropped. Once it succeeds, each way out of body passes through one drop.
    pdfcore::call(ctx, [&] { pdf_load_page_tree(ctx, doc); });
    try {
        body();
    } catch (...) {
        pdfcore::call(ctx, [&] { pdf_drop_page_tree(ctx, doc); });
        throw;
    }
    pdfcore::call(ctx, [&] { pdf_drop_page_tree(ctx, doc); });
}

}  // namespace ovpdf
