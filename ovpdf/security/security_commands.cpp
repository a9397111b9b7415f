// "security.inspect" and "security.remove".
#include <wire/commands.h>

#include <qpdf/QPDFExc.hh>

#include "pdfio/qpdf_open.h"
#include "pdfio/source.h"
#include "pdfio/writer.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

// Opening needs the password when the file has an open password; failures get the engine's words.
std::unique_ptr<QPDF> openChecked(Request& req, const std::string& path, const std::string& password) {
    openSource(req);  // the same checks and sentences as every other command
    return openQpdfSource(path, password);
}

bool opensWithoutPassword(const std::string& path) {
    try {
        openQpdf(path, "");
        return true;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) return false;
        throw;
    }
}

json inspect(Request& req) {
    std::string path = req.args.src();
    auto q = openChecked(req, path, req.args.password());
    int R = 0, P = 0;
    json restrictions = json::array();
    bool encrypted = q->isEncrypted(R, P);
    if (encrypted) {
        const std::pair<bool, const char*> rows[] = {
            {q->allowPrintLowRes(), "printing"},
            {q->allowPrintHighRes(), "high-quality printing"},
            {q->allowModifyOther(), "changing the document"},
            {q->allowExtractAll(), "copying text and pictures"},
            {q->allowModifyAnnotation(), "adding comments"},
            {q->allowModifyForm(), "filling in forms"},
            {q->allowModifyAssembly(), "assembling pages"},
            {q->allowAccessibility(), "accessibility"},
        };
        for (auto [allowed, phrase] : rows)
            if (!allowed) restrictions.push_back(phrase);
    }
    bool openPassword = encrypted && !opensWithoutPassword(path);
    return {{"protected", encrypted}, {"restrictions", restrictions}, {"open_password", openPassword}};
}

json remove(Request& req) {
    std::string src = req.args.src();
    std::string dst = req.args.dst();
    bool wasEncrypted = false;
    writeWithQpdf(req, src, req.args.password(), dst, false, &wasEncrypted);
    return {{"was_encrypted", wasEncrypted}};
}

OVPDF_COMMAND(wire::cmd::securityInspect, inspect);
OVPDF_COMMAND(wire::cmd::securityRemove, remove);

}  // namespace
}  // namespace ovpdf
