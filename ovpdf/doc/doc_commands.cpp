// "doc.info", "doc.set_metadata" and "doc.save_final".
#include <sys/stat.h>
#include <wire/commands.h>

#include <cmath>
#include <ctime>

#include "doc/xmp.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/edit.h"
#include "pdfio/pdf_values.h"
#include "pdfio/source.h"
#include "pdfio/writer.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {
namespace {

// Pairs the key used in requests and replies with the name in the Info dictionary. The order
// matters: setMetadata stops at "creator", so an entry users may edit has to stand before it.
const std::pair<const char*, const char*> kInfoKeys[] = {
    {"title", "Title"},       {"author", "Author"},   {"subject", "Subject"},
    {"keywords", "Keywords"}, {"creator", "Creator"}, {"producer", "Producer"},
};

// Two decimals are kept: 595.276 becomes 595.28.
double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

// The pointer is borrowed from the trailer. A missing entry and one that is not a dictionary both
// give null, which docInfo reads as no values and setMetadata answers by making a new dictionary.
pdf_obj* infoDict(fz_context* ctx, pdf_document* doc) {
    return call(ctx, [&] {
        pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
        return pdf_is_dict(ctx, info) ? info : (pdf_obj*)nullptr;
    });
}

json docInfo(Request& req) {
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    pdf_document* doc = src.get();

    json metadata = json::object();
    pdf_obj* info = infoDict(ctx, doc);
    auto xmp = readXmp(ctx, doc);
    for (auto [key, infoKey] : kInfoKeys) {
        pdf_obj* v = info ? pdfcore::dictGets(ctx, info, infoKey) : nullptr;
        // An Info entry that is a string wins even when it is empty; the XMP value is used only
        // when Info has no string for the key.
        bool present = v && call(ctx, [&] { return pdf_is_string(ctx, v); });
        std::string text = present ? pdfcore::objToUtf8(ctx, v) : "";
        if (!present && xmp.count(infoKey)) text = xmp[infoKey];
        metadata[key] = pdfcore::sanitizeUtf8(text);
    }

    json pages = json::array();
    // One walk of the page tree instead of one per page.
    withPageMap(ctx, doc, [&] {
        for (int i = 0; i < src.pages; ++i) {
            pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc, i);
            pdfcore::PageSpace space = pdfcore::PageSpace::ofPageObj(ctx, pageObj);
            pages.push_back({{"w", round2(space.displayWidth())}, {"h", round2(space.displayHeight())}});
        }
    });
    // Zeroed first, so the size is reported as 0 if stat fails.
    struct stat st {};
    ::stat(src.path.c_str(), &st);
    return {{"metadata", metadata}, {"pages", pages}, {"bytes", (long long)st.st_size}};
}

// Collects the values before the document is opened for editing, then writes them to Info and to
// the XMP packet so that the two agree. A key absent from the request leaves its entry alone,
// while an empty text removes it.
json setMetadata(Request& req) {
    const json& md = req.args.object("metadata");
    std::map<std::string, std::string> values;
    for (auto [key, infoKey] : kInfoKeys) {
        if (std::string(key) == "creator") break;  // only the four user-editable entries
        auto it = md.find(key);
        if (it == md.end()) continue;
        if (!it->is_string()) fail(code::badRequest, quote(key) + " must be text.");
        values[infoKey] = it->get<std::string>();
    }
    req.args.src();
    Edit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;

    // Both forms of the current time come from one call: the PDF form goes into ModDate, the ISO
    // form into the packet's xmp:ModifyDate.
    std::string iso;
    std::string now = pdfDateNow(&iso);
    pdf_obj* info = infoDict(ctx, doc);
    if (!info) {
        info = call(ctx, [&] {
            pdf_obj* d = pdf_add_new_dict(ctx, doc, 6);
            // The trailer takes over the reference, so d stays usable afterwards but must not be
            // dropped here.
            pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), d);
            return d;
        });
    }
    for (const auto& [infoKey, value] : values) {
        if (value.empty()) {
            // The init-capture gives the structured binding a name of its own, since plain capture
            // of one is not allowed before C++20.
            call(ctx, [&, &infoKey = infoKey] { pdf_dict_dels(ctx, info, infoKey.c_str()); });
        } else {
            pdf_obj* s = pdfcore::newTextString(ctx, value);
            call(ctx, [&, &infoKey = infoKey] { pdf_dict_puts_drop(ctx, info, infoKey.c_str(), s); });
        }
    }
    call(ctx, [&] { pdf_dict_put_text_string(ctx, info, PDF_NAME(ModDate), now.c_str()); });
    updateXmp(ctx, doc, values, iso);
    // Names every changed entry on the source, removed ones included, and has to be done before
    // e.write().
    for (const auto& kv : values) e.src.editedInfo.insert(kv.first);
    e.src.editedInfo.insert("ModDate");
    e.write();
    return json::object();
}

// Takes no Edit: the source path and its password go straight to the writer, whose byte count is
// the reply.
json saveFinal(Request& req) {
    std::string src = req.args.src();
    std::string dst = req.args.pathOut("dst", true);
    long long bytes = writeWithQpdf(req, src, req.args.password(), dst, true);
    return {{"bytes", bytes}};
}

OVPDF_COMMAND(wire::cmd::docInfo, docInfo);
OVPDF_COMMAND(wire::cmd::docSetMetadata, setMetadata);
OVPDF_COMMAND(wire::cmd::docSaveFinal, saveFinal);

}  // namespace
}  // namespace ovpdf
