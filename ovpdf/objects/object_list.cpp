// objects.list: the objects a page's content paints, in content order.
#include <wire/commands.h>

#include "content/content_model.h"
#include "export/page_guard.h"
#include "objects/object_records.h"
#include "pdfcore/reads.h"
#include "pdfio/source.h"
#include "protocol/args.h"
#include "protocol/listing.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf::objects {
namespace {

// The source is opened before the page argument is read, because the page number is checked
// against src.pages.
json listObjects(Request& req) {
    Source src = openSource(req);
    int page = req.args.page("page", src.pages);
    fz_context* ctx = req.ctx;
    pdf_obj* pageObj = pdfcore::lookupPage(ctx, src.get(), page);
    content::PageContent pc = listPageWithin(req, ctx, src.get(), pageObj, page);
    Listing out;
    // When add returns false the loop stops, so the reply holds the first objects in content
    // order.
    for (const content::ContentObject& o : pc.objects)
        if (!out.add(objectRecord(o))) break;
    // The reply consumes the listing, so out must not be used after it.
    return std::move(out).reply("objects");
}

OVPDF_COMMAND(wire::cmd::objectsList, listObjects);

}  // namespace
}  // namespace ovpdf::objects
