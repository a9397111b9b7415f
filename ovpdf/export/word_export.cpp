// "export.docx": a Word document of the PDF.
//   flow:   MuPDF's own Word writer over every page; the text flows as the writer reads it.
//   layout: one section per page at the page's size and orientation; the page drawn without its
//           text at 150 dpi as a picture behind the text, and each paragraph as a text frame placed
//           where it stands on the page, with its font, size, colour, weight, slant, alignment and
//           direction.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "export/office_package.h"
#include "export/page_fanout.h"
#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfio/checked_output.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

constexpr double kPictureDpi = 150;
// Pages are prepared a batch at a time, so a long document never holds every page's picture.
constexpr size_t kBatch = 16;

void dropWriter(fz_context* ctx, fz_document_writer* w) {
    fz_drop_document_writer(ctx, w);
}
using DocWriter = pdfcore::Handle<fz_document_writer, dropWriter>;

void exportFlow(Request& req, const std::string& out, int pages) {
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    TempFile tmp(out);
    withHandedOverOutput(ctx, tmp.path(), out, [&](fz_output* o) {
        DocWriter writer(ctx, call(ctx, [&] { return fz_new_docx_writer_with_output(ctx, o, ""); }));
        withPageMap(ctx, src.get(), [&] {
            for (int i = 0; i < pages; ++i) {
                if (req.cookie.abort) fail(code::stopped, msg::stopped);
                pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, src.get(), i); }));
                fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page.get()->super); });
                fz_device* dev = call(ctx, [&] { return fz_begin_page(ctx, writer.get(), bounds); });
                runPageWithin(req, ctx, &page.get()->super, dev, fz_identity, i);
                call(ctx, [&] { fz_end_page(ctx, writer.get()); });
            }
        });
        call(ctx, [&] { fz_close_document_writer(ctx, writer.get()); });
    });
    tmp.publish(true);
}

struct LayoutPage {
    ExportPage page;
    std::string picture;  // PNG, empty when the page has nothing but text
};

bool allWhite(fz_pixmap* pix) {
    int n = pix->n;
    for (int y = 0; y < pix->h; ++y) {
        const unsigned char* row = pix->samples + size_t(y) * pix->stride;
        for (int x = 0; x < pix->w * n; ++x)
            if (row[x] != 0xFF) return false;
    }
    return true;
}

LayoutPage layoutPage(Request& req, fz_context* ctx, pdf_document* doc, int index) {
    LayoutPage out;
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    // Pages run on several threads: each reads with a cookie of its own.
    fz_cookie cookie{};
    cookie.abort = req.cookie.abort;
    out.page = exportPageOf(ctx, page.get(), &cookie);
    DrawFilter noText;
    noText.text = false;
    float scale = float(kPictureDpi / 72.0);
    pdfcore::Pixmap pix = drawPageWithin(req, ctx, &page.get()->super, fz_scale(scale, scale), index, &noText);
    if (!allWhite(pix.get())) out.picture = pngBytes(ctx, pix.get());
    return out;
}

long twips(float pt) {
    return std::lround(double(pt) * 20);
}

long emu(float pt) {
    return std::lround(double(pt) * 12700);
}

std::string pictureParagraph(const LayoutPage& p, int index, const std::string& rel) {
    std::string cx = std::to_string(emu(p.page.width)), cy = std::to_string(emu(p.page.height));
    std::string id = std::to_string(index + 1);
    return "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"
           "<w:rPr><w:sz w:val=\"2\"/></w:rPr></w:pPr><w:r><w:rPr><w:sz w:val=\"2\"/></w:rPr><w:drawing>"
           "<wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" relativeHeight=\"0\" "
           "behindDoc=\"1\" locked=\"1\" layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/>"
           "<wp:positionH relativeFrom=\"page\"><wp:posOffset>0</wp:posOffset></wp:positionH>"
           "<wp:positionV relativeFrom=\"page\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
           "<wp:extent cx=\"" +
           cx + "\" cy=\"" + cy +
           "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/>"
           "<wp:docPr id=\"" +
           id + "\" name=\"Page " + id +
           "\"/><wp:cNvGraphicFramePr/>"
           "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" +
           id + "\" name=\"page" + id + ".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rel +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"" +
           cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
           "</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>";
}

// Alignment as Word reads it: in a right-to-left paragraph "left" and "right" name the start and
// the end of the line, so a paragraph aligned to the page's right edge is "left" there.
std::string jcValue(const text::Paragraph& p) {
    if (p.align == "center") return "center";
    if (p.align == "justify") return "both";
    bool right = p.align == "right";
    if (p.rtl) right = !right;
    return right ? "right" : "left";
}

std::string framedParagraph(const text::Paragraph& p, float pageWidth) {
    float w = p.bbox.x1 - p.bbox.x0, h = p.bbox.y1 - p.bbox.y0;
    // Another font may set the same words a little wider: the frame gets room to spare, on the side
    // the text runs towards.
    float wide = std::min(pageWidth, w * 1.15f + 4);
    float x = p.bbox.x0;
    if (p.align == "right") x = p.bbox.x1 - wide;
    if (p.align == "center") x = p.bbox.x0 - (wide - w) / 2;
    x = std::clamp(x, 0.0f, std::max(0.0f, pageWidth - wide));
    // Lines joined by spaces wrap again in the frame: the count of lines comes from the height.
    int lines = std::max(1 + int(std::count(p.text.begin(), p.text.end(), '\n')),
                         int(std::lround(h / std::max(1.0f, p.size * 1.15f))));
    std::string spacing = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>";
    if (lines > 1 && h > 0)
        spacing = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"" +
                  std::to_string(std::max(20L, twips(h / lines))) + "\" w:lineRule=\"exact\"/>";
    std::string family = xmlText(fontFamily(p.font));
    long half = std::max(2L, std::lround(double(p.size) * 2));
    std::string rpr = "<w:rPr><w:rFonts w:ascii=\"" + family + "\" w:hAnsi=\"" + family + "\" w:cs=\"" + family +
                      "\"/>" + (p.bold ? "<w:b/><w:bCs/>" : "") + (p.italic ? "<w:i/><w:iCs/>" : "") +
                      "<w:color w:val=\"" + hexColor(p.color) + "\"/><w:sz w:val=\"" + std::to_string(half) +
                      "\"/><w:szCs w:val=\"" + std::to_string(half) + "\"/>" + (p.rtl ? "<w:rtl/>" : "") + "</w:rPr>";
    std::string s = "<w:p><w:pPr><w:framePr w:w=\"" + std::to_string(twips(wide)) + "\" w:h=\"" +
                    std::to_string(twips(h)) + "\" w:hRule=\"atLeast\" w:wrap=\"around\" w:hAnchor=\"page\" " +
                    "w:vAnchor=\"page\" w:x=\"" + std::to_string(twips(x)) + "\" w:y=\"" +
                    std::to_string(twips(p.bbox.y0)) + "\"/>" + spacing + (p.rtl ? "<w:bidi/>" : "") +
                    "<w:jc w:val=\"" + jcValue(p) + "\"/>" + rpr + "</w:pPr><w:r>" + rpr;
    size_t start = 0;
    while (true) {
        size_t nl = p.text.find('\n', start);
        std::string line = p.text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        s += "<w:t xml:space=\"preserve\">" + xmlText(line) + "</w:t>";
        if (nl == std::string::npos) break;
        s += "<w:br/>";
        start = nl + 1;
    }
    return s + "</w:r></w:p>";
}

std::string sectionProperties(const ExportPage& p) {
    return "<w:sectPr><w:pgSz w:w=\"" + std::to_string(twips(p.width)) + "\" w:h=\"" + std::to_string(twips(p.height)) +
           "\"" + (p.width > p.height ? " w:orient=\"landscape\"" : "") +
           "/><w:pgMar w:top=\"0\" w:right=\"0\" w:bottom=\"0\" w:left=\"0\" w:header=\"0\" w:footer=\"0\" "
           "w:gutter=\"0\"/></w:sectPr>";
}

const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

const char* kPackageRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

void exportLayout(Request& req, const std::string& out, int pages) {
    TempFile tmp(out);
    ZipWriter zip(tmp.path(), out);
    zip.add("[Content_Types].xml", kContentTypes);
    zip.add("_rels/.rels", kPackageRels);
    std::string body, rels;
    for (size_t first = 0; first < size_t(pages); first += kBatch) {
        size_t count = std::min(kBatch, size_t(pages) - first);
        std::vector<LayoutPage> batch(count);
        forEachOnThreads(req, req.args.src(), req.args.password(), count,
                         [&](fz_context* ctx, pdf_document* doc, size_t k) {
                             batch[k] = layoutPage(req, ctx, doc, int(first + k));
                         });
        for (size_t k = 0; k < count; ++k) {
            int index = int(first + k);
            const LayoutPage& p = batch[k];
            if (!p.picture.empty()) {
                std::string rel = "rIdPage" + std::to_string(index + 1);
                std::string name = "media/page" + std::to_string(index + 1) + ".png";
                zip.add("word/" + name, p.picture, false);
                rels += "<Relationship Id=\"" + rel +
                        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                        "Target=\"" +
                        name + "\"/>";
                body += pictureParagraph(p, index, rel);
            }
            for (const auto& para : p.page.paragraphs)
                if (!para.scanned) body += framedParagraph(para, p.page.width);
            // The section ends on a paragraph of its own, which also anchors the frames before it.
            if (index + 1 < pages)
                body += "<w:p><w:pPr>" + sectionProperties(p.page) + "</w:pPr></w:p>";
            else
                body += "<w:p/>" + sectionProperties(p.page);
        }
    }
    if (pages == 0) body += "<w:p/>";
    std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
        body + "</w:body></w:document>";
    zip.add("word/document.xml", document);
    zip.add("word/_rels/document.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                rels + "</Relationships>");
    zip.finish();
    tmp.publish(true);
}

json exportDocx(Request& req) {
    std::string mode = req.args.oneOf("mode", {"layout", "flow"});
    std::string out = req.args.pathOut("out");
    int pages = 0;
    {
        Source src = openSource(req);
        checkPageTree(req, src);
        pages = src.pages;
    }
    if (mode == "flow")
        exportFlow(req, out, pages);
    else
        exportLayout(req, out, pages);
    return json::object();
}

OVPDF_COMMAND(wire::cmd::exportDocx, exportDocx);

}  // namespace
}  // namespace ovpdf
