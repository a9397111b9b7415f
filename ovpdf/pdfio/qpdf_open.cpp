#include "pdfio/qpdf_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>

#include "pdfcore/strings.h"
#include "pdfcore/xref_offset.h"
#include "protocol/failure.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

constexpr long long kInMemoryMax = 256ll << 20;

// The whole file in a buffer qpdf's input owns (with its end replaced when end is given), or null
// when it is too large to hold or cannot be read (qpdf then opens the file itself and reports what
// is wrong with it).
std::shared_ptr<InputSource> readWhole(const std::string& path, const pdfcore::ReplacedEnd* end = nullptr) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    std::unique_ptr<Buffer> buf;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kInMemoryMax) {
        const size_t fromFile = end ? size_t(std::min<long long>(end->keep, st.st_size)) : size_t(st.st_size);
        buf = std::make_unique<Buffer>(fromFile + (end ? end->tail.size() : 0));
        size_t got = 0;
        while (got < fromFile) {
            ssize_t n = ::read(fd, buf->getBuffer() + got, fromFile - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got != fromFile)
            buf.reset();  // changed under us: let qpdf read the file
        else if (end)
            std::memcpy(buf->getBuffer() + fromFile, end->tail.data(), end->tail.size());
    }
    ::close(fd);
    if (!buf) return nullptr;
    return std::make_shared<BufferInputSource>(path, buf.release(), true);
}

std::unique_ptr<QPDF> process(const std::string& path, const std::string& password,
                              const std::shared_ptr<InputSource>& input) {
    auto q = std::make_unique<QPDF>();
    // qpdf's default logger prints information to standard output; ours goes to standard error.
    auto logger = QPDFLogger::create();
    logger->setOutputStreams(&std::cerr, &std::cerr);
    q->setLogger(logger);
    q->setSuppressWarnings(true);
    if (input)
        q->processInputSource(input, password.c_str());
    else
        q->processFile(path.c_str(), password.c_str());
    return q;
}

std::unique_ptr<QPDF> tryOpen(const std::string& path, const std::string& password, bool inMemory) {
    try {
        return process(path, password, inMemory ? readWhole(path) : nullptr);
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) throw;
        // A startxref that points at the wrong place sends qpdf to its recovery, which cannot read
        // a file whose only trailer is a cross-reference stream: read it with the offset mended.
        std::optional<pdfcore::ReplacedEnd> end = pdfcore::mendedStartxref(path);
        std::shared_ptr<InputSource> mended = end ? readWhole(path, &*end) : nullptr;
        if (!mended) throw;
        try {
            return process(path, password, mended);
        } catch (const QPDFExc& again) {
            if (again.getErrorCode() == qpdf_e_password) throw;
            throw e;
        }
    }
}

}  // namespace

std::unique_ptr<QPDF> openQpdf(const std::string& path, const std::string& password, bool inMemory) {
    try {
        return tryOpen(path, password, inMemory);
    } catch (const QPDFExc& e) {
        std::string latin1;
        if (e.getErrorCode() != qpdf_e_password || !pdfcore::utf8ToLatin1(password, latin1) || latin1 == password)
            throw;
        return tryOpen(path, latin1, inMemory);
    }
}

std::unique_ptr<QPDF> openQpdfSource(const std::string& path, const std::string& password, bool inMemory) {
    try {
        auto q = openQpdf(path, password, inMemory);
        // qpdf reads lazily; a file without a usable catalog or page tree is not a PDF to us.
        q->getRoot();
        if (q->getAllPages().empty()) throw std::runtime_error("no pages");
        return q;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password && !password.empty()) {
            // A file with only a permissions password opens without one, whatever was typed.
            try {
                return openQpdfSource(path, "", inMemory);
            } catch (const Failure& f) {
                if (f.code != code::password) throw;
            }
        }
        if (e.getErrorCode() == qpdf_e_password)
            fail(code::password, password.empty() ? msg::needsPassword : msg::wrongPassword);
        throw Failure(code::open, msg::notPdf, std::string("qpdf: ") + e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(code::open, msg::notPdf, std::string("qpdf: ") + e.what());
    }
}

void takeQpdfWarnings(Request& req, QPDF& q) {
    for (const QPDFExc& w : q.getWarnings()) req.warn((std::string("qpdf: ") + w.what()).c_str());
}

}  // namespace ovpdf
