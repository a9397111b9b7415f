#include "pdfio/qpdf_open.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>

#include "pdfcore/strings.h"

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

}  // namespace ovpdf
