#include "pdfio/qpdf_open.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>

#include "pdfcore/strings.h"
#include "protocol/failure.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

std::unique_ptr<QPDF> tryOpen(const std::string& path, const std::string& password) {
    auto q = std::make_unique<QPDF>();
    // qpdf's default logger prints information to standard output; ours goes to standard error.
    auto logger = QPDFLogger::create();
    logger->setOutputStreams(&std::cerr, &std::cerr);
    q->setLogger(logger);
    q->setSuppressWarnings(true);
    q->processFile(path.c_str(), password.c_str());
    return q;
}

}  // namespace

std::unique_ptr<QPDF> openQpdf(const std::string& path, const std::string& password) {
    try {
        return tryOpen(path, password);
    } catch (const QPDFExc& e) {
        std::string latin1;
        if (e.getErrorCode() != qpdf_e_password || !pdfcore::utf8ToLatin1(password, latin1) || latin1 == password) throw;
        return tryOpen(path, latin1);
    }
}

std::unique_ptr<QPDF> openQpdfSource(const std::string& path, const std::string& password) {
    try {
        auto q = openQpdf(path, password);
        // qpdf reads lazily; a file without a usable catalog or page tree is not a PDF to us.
        q->getRoot();
        if (q->getAllPages().empty()) throw std::runtime_error("no pages");
        return q;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password && !password.empty()) {
            // A file with only a permissions password opens without one, whatever was typed.
            try {
                return openQpdfSource(path, "");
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
