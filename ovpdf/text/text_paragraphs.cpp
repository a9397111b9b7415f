// "text.paragraphs": the paragraph records of one page's contents.
#include <wire/commands.h>

#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/strings.h"
#include "pdfio/pdf_values.h"
#include "pdfio/source.h"
#include "protocol/listing.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "text/line_joins.h"
#include "text/paragraphs.h"

using pdfcore::call;

namespace ovpdf::text {
namespace {

// "joined": the text as a retyping sets it, for the editor to show: a hyphen that only broke a word
// at a line end is a soft hyphen there.
json record(const Paragraph& p) {
    return {{"text", p.text},
            {"joined", p.scanned ? p.text : mendLineEndHyphens(p.text, p)},
            {"font", pdfcore::sanitizeUtf8(p.font)},
            {"size", round3(p.size)},
            {"color", pdfcore::toHex(p.color)},
            {"bold", p.bold},
            {"italic", p.italic},
            {"align", p.align},
            {"rtl", p.rtl},
            {"bbox", boxJson(p.bbox)},
            {"scanned", p.scanned},
            {"angle", p.angle}};
}

json listParagraphs(Request& req) {
    Source src = openSource(req);
    int page = req.args.page("page", src.pages);
    fz_context* ctx = req.ctx;
    pdfcore::PdfPage loaded(ctx, call(ctx, [&] { return pdf_load_page(ctx, src.get(), page); }));
    std::vector<Paragraph> paras;
    runWithinLimits(req, ctx, page, [&](fz_cookie* cookie, const DeviceGuard& guard) {
        paras = pageParagraphs(ctx, loaded.get(), cookie, guard);
    });
    Listing list;
    for (const Paragraph& p : paras)
        if (!list.add(record(p))) break;
    return std::move(list).reply("paragraphs");
}

}  // namespace

OVPDF_COMMAND(wire::cmd::textParagraphs, listParagraphs);

}  // namespace ovpdf::text
