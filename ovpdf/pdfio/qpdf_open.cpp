#include "pdfio/qpdf_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>

#include "pdfcore/strings.h"
#include "protocol/failure.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

constexpr long long kInMemoryMax = 256ll << 20;

// The whole file in a buffer qpdf's input owns, or null when it is too large to hold or cannot be
// read (qpdf then opens the file itself and reports what is wrong with it).
std::shared_ptr<InputSource> readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    std::unique_ptr<Buffer> buf;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kInMemoryMax) {
        buf = std::make_unique<Buffer>(size_t(st.st_size));
        size_t got = 0;
        while (got < buf->getSize()) {
            ssize_t n = ::read(fd, buf->getBuffer() + got, buf->getSize() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got != buf->getSize()) buf.reset();  // changed under us: let qpdf read the file
    }
    ::close(fd);
    if (!buf) return nullptr;
    return std::make_shared<BufferInputSource>(path, buf.release(), true);
}

std::unique_ptr<QPDF> tryOpen(const std::string& path, const std::string& password, bool inMemory) {
    auto q = std::make_unique<QPDF>();
    // qpdf's default logger prints information to standard output; ours goes to standard error.
    auto logger = QPDFLogger::create();
    logger->setOutputStreams(&std::cerr, &std::cerr);
    q->setLogger(logger);
    q->setSuppressWarnings(true);
    std::shared_ptr<InputSource> whole = inMemory ? readWhole(path) : nullptr;
    if (whole)
        q->processInputSource(whole, password.c_str());
    else
        q->processFile(path.c_str(), password.c_str());
    return q;
}

}  // namespace

std::unique_ptr<QPDF> openQpdf(const std::string& path, const std::string& password, bool inMemory) {
    try {
        return tryOpen(path, password, inMemory);
    } catch (const QPDFExc& e) {
        std::string latin1;
        if (e.getErrorCode() != qpdf_e_password || !pdfcore::utf8ToLatin1(password, latin1) || latin1 == password) throw;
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
        if (e.getErrorCode() == qpdf_e_password) fail(code::password, password.empty() ? msg::needsPassword : msg::wrongPassword);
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
