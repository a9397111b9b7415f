// "export.images": pages rendered with their comments and form values to PNG files named after
// the document, "<base>-<n>.png". Pages render in parallel on a few threads of this request, each
// with its own context and its own instance of the document.
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "export/page_fanout.h"
#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfio/checked_output.h"
#include "pdfio/file_names.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

constexpr double kMaxPixels = 400e6;

void renderPage(Request& req, fz_context* ctx, pdf_document* doc, int index, double dpi, const std::string& path,
                const std::string& shown) {
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page.get()->super); });
    double scale = dpi / 72.0;
    double pixels = double(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0) * scale * scale;
    if (pixels > kMaxPixels) {
        scale *= std::sqrt(kMaxPixels / pixels) * 0.999;
        std::fprintf(stderr, "engine: page %d rendered at %.0f dpi to stay within %.0f megapixels\n", index + 1,
                     scale * 72, kMaxPixels / 1e6);
    }
    fz_matrix m = fz_scale(float(scale), float(scale));
    pdfcore::Pixmap pix = drawPageWithin(req, ctx, &page.get()->super, m, index);
    savePng(ctx, pix.get(), path, shown);
}

json exportImages(Request& req) {
    std::string outDir = req.args.dirOut("out_dir");
    req.args.oneOf("fmt", {"png"});
    int64_t dpi = req.args.integer("dpi");
    if (dpi < 36 || dpi > 1200) fail(code::badRequest, quote("dpi") + " must be between 36 and 1200.");
    std::string base = safeFileStem(req.args.string("base"), 150, "Page");
    std::string srcPath = req.args.src(), password = req.args.password();
    int count = 0;
    std::vector<int> pages;
    {
        Source src = openSource(req);
        checkPageTree(req, src);
        count = src.pages;
        if (req.args.has("pages"))
            pages = req.args.pages("pages", count);
        else
            for (int i = 0; i < count; ++i) pages.push_back(i);
    }
    int digits = int(std::to_string(count).size());
    std::vector<std::string> names;
    for (int i : pages) {
        std::string n = std::to_string(i + 1);
        n.insert(0, size_t(std::max(0, digits - int(n.size()))), '0');
        names.push_back(uniqueName(outDir, base + "-" + n, "png"));
    }

    // A page's temporary file is made when that page is written, so a long export never holds
    // empty files for the pages still to come.
    std::vector<std::unique_ptr<TempFile>> temps(pages.size());
    forEachOnThreads(req, srcPath, password, pages.size(), [&](fz_context* ctx, pdf_document* doc, size_t k) {
        temps[k] = std::make_unique<TempFile>(names[k]);
        renderPage(req, ctx, doc, pages[k], double(dpi), temps[k]->path(), temps[k]->finalPath());
    });

    OutputGroup outputs;
    json files = json::array();
    for (auto& tmp : temps) {
        outputs.add(tmp->finalPath());
        tmp->publish(true);
        files.push_back(tmp->finalPath());
    }
    outputs.commit();
    return {{"files", files}};
}

OVPDF_COMMAND(wire::cmd::exportImages, exportImages);

}  // namespace
}  // namespace ovpdf
