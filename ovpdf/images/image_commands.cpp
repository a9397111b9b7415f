// "images.extract" (one picture of the PDF to a file) and "images.export_all" (every picture the
// pages use, into a folder).
#include <wire/commands.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "images/image_output.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

bool isImage(fz_context* ctx, pdf_obj* o) {
    return call(ctx, [&] {
        return pdf_is_stream(ctx, o) && pdf_name_eq(ctx, pdf_dict_get(ctx, o, PDF_NAME(Subtype)), PDF_NAME(Image));
    });
}

// Image XObjects reachable from a resource dictionary, forms included, in dictionary order.
void collectImages(fz_context* ctx, pdf_obj* resources, std::vector<int>& order, std::unordered_set<int>& seen,
                   std::unordered_set<int>& forms, int depth) {
    // Page and form resources may be absent. The depth limit bounds the recursion through nested
    // forms.
    if (!resources || depth > 32) return;
    pdf_obj* xobjects = pdfcore::dictGet(ctx, resources, PDF_NAME(XObject));
    int n = call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = call(ctx, [&] { return pdf_dict_get_val(ctx, xobjects, i); });
        // The object number identifies the picture and is what order stores; a direct object has
        // number 0 and is skipped.
        int num = call(ctx, [&] { return pdf_to_num(ctx, x); });
        if (!num) continue;
        if (isImage(ctx, x)) {
            if (seen.count(num)) continue;
            // Marked before the checks, so a picture that turns out unusable is not examined again
            // on later pages.
            seen.insert(num);
            bool usable = call(ctx, [&] {
                // A stencil mask has no colours of its own, only the shape through which the page
                // paints the current one.
                if (pdf_to_bool(ctx, pdf_dict_get(ctx, x, PDF_NAME(ImageMask)))) return false;
                int w = pdf_to_int(ctx, pdf_dict_get(ctx, x, PDF_NAME(Width)));
                int h = pdf_to_int(ctx, pdf_dict_get(ctx, x, PDF_NAME(Height)));
                return w >= 2 && h >= 2;
            });
            if (usable) order.push_back(num);
        } else if (forms.insert(num).second) {
            // Reached once per object number, so a form that lists itself, directly or through
            // another form, ends the recursion.
            pdf_obj* res = pdfcore::dictGet(ctx, x, PDF_NAME(Resources));
            collectImages(ctx, res, order, seen, forms, depth + 1);
        }
    }
}

// Works in two passes: first gathers object numbers from all pages, then writes the files. The
// numbering therefore follows first use in page order, starting at "Picture 1".
json exportAllImages(Request& req) {
    std::string outDir = req.args.dirOut("out_dir");
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    pdf_document* doc = src.get();
    std::vector<int> order;
    // Shared by all pages, so a logo used on ten of them is exported once.
    std::unordered_set<int> seen, forms;
    for (int i = 0; i < src.pages; ++i) {
        // /Resources may be inherited from a parent in the page tree, so a plain lookup on the
        // page could miss it.
        pdf_obj* res = call(
            ctx, [&] { return pdf_dict_get_inheritable(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Resources)); });
        collectImages(ctx, res, order, seen, forms, 0);
    }
    OutputGroup outputs;
    json files = json::array();
    int n = 0;
    for (int num : order) {
        // Checked before each picture, so a stop request takes effect between files and leaves
        // before commit() is reached.
        if (req.cookie.abort) fail(code::stopped, msg::stopped);
        pdfcore::PdfObj image(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
        // One flag picks both the extension and the format written, so the two agree.
        bool jpeg = isPlainJpeg(ctx, image.get());
        std::string path = uniqueName(outDir, "Picture " + std::to_string(++n), jpeg ? "jpg" : "png");
        // Registered before the file is written, so the group already knows the path if writing
        // throws.
        outputs.add(path);
        writeImageFile(ctx, doc, image.get(), path, jpeg);
        files.push_back(path);
    }
    outputs.commit();
    return {{"files", files}};
}

json extractImage(Request& req) {
    std::string out = req.args.pathOut("out");
    int64_t xref = req.args.integer("xref");
    // Needs no document, so it is refused before the source is opened. Object number 0 stands for
    // a picture without an object of its own.
    if (xref == 0)
        fail(code::unsupported,
             "This picture is stored inside the page's drawing and cannot be saved or replaced separately.");
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    pdf_document* doc = src.get();
    int count = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    // Valid numbers end at count - 1. The test runs on the 64-bit value, before the cast to int
    // below could cut it short.
    if (xref < 0 || xref >= count) fail(code::notFound, "The selected picture no longer exists. Select it again.");
    pdfcore::PdfObj image(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, int(xref), 0); }));
    // The number may be in range and still belong to something other than a picture.
    if (!isImage(ctx, image.get())) fail(code::notFound, "The selected picture no longer exists. Select it again.");
    // Only the part after the last slash is searched for a dot, so "/my.files/photo" has no
    // extension. Without a slash, npos + 1 wraps to 0 and the whole string is kept.
    std::string ext = out.substr(out.find_last_of('/') + 1);
    ext = ext.find('.') == std::string::npos ? "" : ext.substr(ext.find_last_of('.') + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // The file name decides here: "photo.JPG" asks for JPEG whatever the picture's own encoding,
    // and any other ending, or none, passes false.
    writeImageFile(ctx, doc, image.get(), out, ext == "jpg" || ext == "jpeg");
    return json::object();
}

OVPDF_COMMAND(wire::cmd::imagesExportAll, exportAllImages);
OVPDF_COMMAND(wire::cmd::imagesExtract, extractImage);

}  // namespace
}  // namespace ovpdf
