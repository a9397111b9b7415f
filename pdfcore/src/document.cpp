#include "pdfcore/document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "pdfcore/error.h"
#include "pdfcore/file_stream.h"
#include "pdfcore/page_tree.h"
#include "pdfcore/strings.h"
#include "pdfcore/xref_offset.h"

namespace pdfcore {

int authenticate(fz_context* ctx, pdf_document* doc, const std::string& password) {
    int r = call(ctx, [&] { return pdf_authenticate_password(ctx, doc, password.c_str()); });
    if (r) return r;
    std::string latin1;
    if (utf8ToLatin1(password, latin1) && latin1 != password)
        r = call(ctx, [&] { return pdf_authenticate_password(ctx, doc, latin1.c_str()); });
    return r;
}

namespace {

OpenedPdf openFrom(fz_context* ctx, const std::string& path, const std::string& password, const ReplacedEnd* end) {
    OpenedPdf out;
    try {
        Stream file(ctx, call(ctx, [&] { return openWindowedFile(ctx, path, end); }));
        out.doc = PdfDocument(ctx, call(ctx, [&] { return pdf_open_document_with_stream(ctx, file.get()); }));
        // A file MuPDF "repaired" into zero pages was not a PDF at all. Nothing is read from an
        // encrypted file before its key is known: an object loaded from an object stream without the
        // key is parsed from garbage and stays cached that way, and the next full save writes it.
        if (!call(ctx, [&] { return pdf_needs_password(ctx, out.doc.get()); }) && pageCount(ctx, out.doc.get()) <= 0)
            throw OpenError(OpenError::Kind::NotPdf, path + ": no pages");
    } catch (const Error& e) {
        if (e.isMemory()) throw;
        throw OpenError(OpenError::Kind::NotPdf, path + ": " + e.what());
    }
    pdf_document* doc = out.doc.get();
    out.encrypted = doc->crypt != nullptr;
    if (call(ctx, [&] { return pdf_needs_password(ctx, doc); })) {
        if (password.empty()) throw OpenError(OpenError::Kind::NeedsPassword, path + ": needs a password");
        int r = authenticate(ctx, doc, password);
        if (!r) throw OpenError(OpenError::Kind::WrongPassword, path + ": wrong password");
        out.ownerUnlocked = (r & 4) != 0;
        if (pageCount(ctx, doc) <= 0) throw OpenError(OpenError::Kind::NotPdf, path + ": no pages");
    } else if (out.encrypted && !password.empty()) {
        out.ownerUnlocked = (authenticate(ctx, doc, password) & 4) != 0;
    }
    return out;
}

}  // namespace

OpenedPdf openPdf(fz_context* ctx, const std::string& path, const std::string& password) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw OpenError(OpenError::Kind::Unreadable, path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw OpenError(OpenError::Kind::Unreadable, path + ": not a regular file");
    if (::access(path.c_str(), R_OK) != 0)
        throw OpenError(OpenError::Kind::Unreadable, path + ": " + std::strerror(errno));
    try {
        return openFrom(ctx, path, password, nullptr);
    } catch (const OpenError& first) {
        if (first.kind != OpenError::Kind::NotPdf) throw;
        // A startxref that points at the wrong place sends MuPDF to its repair, which cannot read
        // every file: read it again with the offset of its last cross-reference section.
        std::optional<ReplacedEnd> end = mendedStartxref(path);
        if (!end) throw;
        try {
            OpenedPdf out = openFrom(ctx, path, password, &*end);
            out.mendedStartxref = true;
            return out;
        } catch (const OpenError& again) {
            if (again.kind == OpenError::Kind::NotPdf) throw first;
            throw;
        }
    }
}

int pageCount(fz_context* ctx, pdf_document* doc) {
    return call(ctx, [&] { return pdf_count_pages(ctx, doc); });
}

bool pageCountFits(int pages, std::uintmax_t fileBytes) {
    // Even a page that shares everything with the others takes a reference in a /Kids array.
    return pages <= 0 || std::uintmax_t(pages) <= 64 * fileBytes + 1024;
}

}  // namespace pdfcore
