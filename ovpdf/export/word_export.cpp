// "export.docx": a Word document of the PDF.
//   flow:   one section per page at the page's size and orientation, holding the page's paragraphs
//           in reading order as ordinary paragraphs (right-to-left ones marked as such, their text in
//           logical order), its tables (export/table_finder.h) as tables, and its pictures between
//           them, where they stand on the page.
//   layout: one section per page at the page's size and orientation; the page drawn without its
//           text at 150 dpi as a picture behind the text, and each paragraph as a text frame placed
//           where it stands on the page, with its font, size, colour, weight, slant, alignment and
//           direction; each cell of a table is a frame of its own.
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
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

// A picture as it goes into the package: its bytes, the part's extension, and where it stands
// on the displayed page (points, origin top-left).
struct Picture {
    std::string bytes;
    const char* ext = "png";
    fz_rect box{};
};

struct LayoutPage {
    ExportPage page;
    std::string picture;            // layout: PNG of the page without its text, empty when that is all white
    std::vector<Picture> pictures;  // flow: the page's pictures in the order they are drawn
    int leftOut = 0;                // flow: pictures that could not be converted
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

// A JPEG in grey or RGB goes into the package as it is; any other picture as PNG in RGB (or grey),
// with its transparency (a colour key, an alpha channel) kept.
Picture convertedPicture(fz_context* ctx, fz_image* image, fz_rect box) {
    Picture out;
    out.box = box;
    fz_compressed_buffer* cb = call(ctx, [&] { return fz_compressed_image_buffer(ctx, image); });
    int n = image->colorspace ? fz_colorspace_n(ctx, image->colorspace) : 0;
    if (cb && cb->buffer && cb->params.type == FZ_IMAGE_JPEG && (n == 1 || n == 3) && !image->use_decode &&
        !image->mask && !image->imagemask) {
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
        out.bytes.assign(reinterpret_cast<const char*>(data), len);
        out.ext = "jpeg";
        return out;
    }
    pdfcore::Pixmap pix(
        ctx, call(ctx, [&] { return fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr); }));
    fz_colorspace* cs = pix.get()->colorspace;
    bool fit = cs && (fz_colorspace_is_rgb(ctx, cs) || fz_colorspace_is_gray(ctx, cs)) && pix.get()->s == 0;
    if (!fit) {
        fz_colorspace* rgb = fz_device_rgb(ctx);
        pix = pdfcore::Pixmap(ctx, call(ctx, [&] {
                                  return fz_convert_pixmap(ctx, pix.get(), rgb, nullptr, nullptr,
                                                           fz_default_color_params, 1);
                              }));
    }
    out.bytes = pngBytes(ctx, pix.get());
    return out;
}

// The picture as it goes into the package, or nothing when its data cannot be decoded or
// converted: the document is still sound, and only that picture is left out.
std::optional<Picture> pictureOf(fz_context* ctx, fz_image* image, fz_rect box) {
    try {
        return convertedPicture(ctx, image, box);
    } catch (const pdfcore::Error& e) {
        if (e.isMemory() || e.isAbort()) throw;
        return std::nullopt;
    }
}

// Marks the tables the page draws rules in: a line across at least four fifths of the table's
// width in the space between its first two rows, in the page's lines and shapes drawn at 72 dpi.
void markRuledTables(Request& req, fz_context* ctx, fz_page* page, int index, std::vector<ExportTable>& tables) {
    DrawFilter linesOnly;
    linesOnly.text = false;
    linesOnly.images = false;
    pdfcore::Pixmap pix = drawPageWithin(req, ctx, page, fz_identity, index, &linesOnly);
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    const fz_pixmap* p = pix.get();
    auto dark = [&](int x, int y) {
        const unsigned char* s = p->samples + size_t(y) * p->stride + size_t(x) * p->n;
        for (int k = 0; k < std::min(3, int(p->n)); ++k)
            if (s[k] < 160) return true;
        return false;
    };
    for (ExportTable& t : tables) {
        float firstBottom = -1, secondTop = std::numeric_limits<float>::infinity();
        for (const ExportTable::Cell& c : t.cells) {
            if (c.row == 0) firstBottom = std::max(firstBottom, c.text.bbox.y1);
            if (c.row == 1) secondTop = std::min(secondTop, c.text.bbox.y0);
        }
        if (firstBottom < 0 || !std::isfinite(secondTop)) continue;
        int x0 = std::max(0, int(std::floor(t.box.x0 + bounds.x0)) - p->x);
        int x1 = std::min(p->w, int(std::ceil(t.box.x1 + bounds.x0)) - p->x);
        int y0 = std::max(0, int(std::floor(firstBottom + bounds.y0)) - p->y - 1);
        int y1 = std::min(p->h, int(std::ceil(secondTop + bounds.y0)) - p->y + 1);
        if (x1 - x0 < 4) continue;
        for (int y = y0; y < y1 && !t.ruled; ++y) {
            int n = 0;
            for (int x = x0; x < x1; ++x) n += dark(x, y);
            t.ruled = n * 5 >= (x1 - x0) * 4;
        }
    }
}

// One page's paragraphs, and for the exact layout the page drawn without its text, for the
// flowing style its pictures and whether its tables are ruled.
LayoutPage preparePage(Request& req, fz_context* ctx, pdf_document* doc, int index, bool flow) {
    LayoutPage out;
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    out.page = exportPageOf(req, ctx, page.get(), index, true);
    if (!flow) {
        DrawFilter noText;
        noText.text = false;
        float scale = float(kPictureDpi / 72.0);
        pdfcore::Pixmap pix = drawPageWithin(req, ctx, &page.get()->super, fz_scale(scale, scale), index, &noText);
        if (!allWhite(pix.get())) out.picture = pngBytes(ctx, pix.get());
        return out;
    }
    if (!out.page.tables.empty()) markRuledTables(req, ctx, &page.get()->super, index, out.page.tables);
    fz_stext_options options{};
    options.flags = FZ_STEXT_PRESERVE_IMAGES;
    pdfcore::StextPage blocks = readPageTextWithin(req, ctx, &page.get()->super, options, index);
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page.get()->super); });
    for (fz_stext_block* b = blocks.get()->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_IMAGE || !b->u.i.image) continue;
        fz_rect box{b->bbox.x0 - bounds.x0, b->bbox.y0 - bounds.y0, b->bbox.x1 - bounds.x0, b->bbox.y1 - bounds.y0};
        // Hairlines and specks drawn as pictures are left out, and so are stencil masks, which are
        // shapes painted in a colour rather than pictures.
        if (box.x1 - box.x0 < 2 || box.y1 - box.y0 < 2 || b->u.i.image->imagemask) continue;
        if (std::optional<Picture> pic = pictureOf(ctx, b->u.i.image, box))
            out.pictures.push_back(std::move(*pic));
        else
            ++out.leftOut;
    }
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

// The character properties of a paragraph's run.
std::string runProperties(const text::Paragraph& p) {
    std::string family = xmlText(fontFamily(p.font));
    long half = std::max(2L, std::lround(double(p.size) * 2));
    return "<w:rPr><w:rFonts w:ascii=\"" + family + "\" w:hAnsi=\"" + family + "\" w:cs=\"" + family + "\"/>" +
           (p.bold ? "<w:b/><w:bCs/>" : "") + (p.italic ? "<w:i/><w:iCs/>" : "") + "<w:color w:val=\"" +
           hexColor(p.color) + "\"/><w:sz w:val=\"" + std::to_string(half) + "\"/><w:szCs w:val=\"" +
           std::to_string(half) + "\"/>" + (p.rtl ? "<w:rtl/>" : "") + "</w:rPr>";
}

// The paragraph's one run: its text in logical order, a line break where a line ended short.
std::string paragraphRun(const text::Paragraph& p, const std::string& rpr) {
    std::string s = "<w:r>" + rpr;
    const std::vector<std::string> parts = textLines(p.text);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) s += "<w:br/>";
        s += "<w:t xml:space=\"preserve\">" + xmlText(parts[i]) + "</w:t>";
    }
    return s + "</w:r>";
}

std::string framedParagraph(const text::Paragraph& p, float pageWidth) {
    const TextFrame frame = textFrame(p, pageWidth);
    const float h = frame.box.y1 - frame.box.y0;
    std::string spacing = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>";
    if (frame.lines > 1 && h > 0)
        spacing = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"" +
                  std::to_string(std::max(20L, twips(h / frame.lines))) + "\" w:lineRule=\"exact\"/>";
    std::string rpr = runProperties(p);
    return "<w:p><w:pPr><w:framePr w:w=\"" + std::to_string(twips(frame.box.x1 - frame.box.x0)) + "\" w:h=\"" +
           std::to_string(twips(h)) + "\" w:hRule=\"atLeast\" w:wrap=\"around\" w:hAnchor=\"page\" " +
           "w:vAnchor=\"page\" w:x=\"" + std::to_string(twips(frame.box.x0)) + "\" w:y=\"" +
           std::to_string(twips(frame.box.y0)) + "\"/>" + spacing + (p.rtl ? "<w:bidi/>" : "") + "<w:jc w:val=\"" +
           jcValue(p) + "\"/>" + rpr + "</w:pPr>" + paragraphRun(p, rpr) + "</w:p>";
}

// A paragraph of the flowing style: in the text's own flow, with a little space after it (none in
// a table's cell).
std::string flowingParagraph(const text::Paragraph& p, int after = 120) {
    std::string rpr = runProperties(p);
    return std::string("<w:p><w:pPr>") + (p.rtl ? "<w:bidi/>" : "") + "<w:spacing w:before=\"0\" w:after=\"" +
           std::to_string(after) + "\"/><w:jc w:val=\"" + jcValue(p) + "\"/>" + rpr + "</w:pPr>" +
           paragraphRun(p, rpr) + "</w:p>";
}

// A table of the flowing style: its columns as wide as they stand on the page (narrowed in
// proportion when the table is wider than the text column), each cell holding its text as a
// paragraph, ruled when the page rules it; a right-to-left table has its first column on the right. An empty paragraph
// follows, so that two tables one after the other stay two.
std::string flowingTable(const ExportTable& t, float columnWidth) {
    const size_t n = size_t(t.columns);
    std::vector<float> widths(n);  // left to right on the page
    float total = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        widths[i] = std::max(18.0f, t.columnStarts[i + 1] - t.columnStarts[i]);
        total += widths[i];
    }
    // The last column has no next one to end it: as wide as its text, and at least as wide as the
    // others are on average.
    widths[n - 1] = std::max({18.0f, t.box.x1 + 6 - t.columnStarts[n - 1], n > 1 ? total / float(n - 1) : 0.0f});
    total += widths[n - 1];
    float scale = total > columnWidth && columnWidth > 0 ? columnWidth / total : 1;
    if (t.rtl) std::reverse(widths.begin(), widths.end());  // now in reading order
    // A ruled table gets thin rules around every cell, and its text a little room inside them.
    std::string borders, margin = "0";
    if (t.ruled) {
        for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
            borders += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>";
        borders = "<w:tblBorders>" + borders + "</w:tblBorders>";
        margin = "57";
    }
    std::string s = std::string("<w:tbl><w:tblPr>") + (t.rtl ? "<w:bidiVisual/>" : "") + "<w:tblW w:w=\"" +
                    std::to_string(twips(total * scale)) + "\" w:type=\"dxa\"/>" + borders +
                    "<w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"" + margin +
                    "\" w:type=\"dxa\"/><w:right w:w=\"" + margin +
                    "\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>";
    for (float w : widths) s += "<w:gridCol w:w=\"" + std::to_string(twips(w * scale)) + "\"/>";
    s += "</w:tblGrid>";
    size_t at = 0;
    for (int r = 0; r < t.rows; ++r) {
        s += "<w:tr>";
        for (size_t c = 0; c < n; ++c) {
            s += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(twips(widths[c] * scale)) +
                 "\" w:type=\"dxa\"/></w:tcPr>";
            bool filled = false;
            while (at < t.cells.size() && t.cells[at].row == r && size_t(t.cells[at].col) == c) {
                s += flowingParagraph(t.cells[at++].text, 0);
                filled = true;
            }
            if (!filled) s += "<w:p/>";
            s += "</w:tc>";
        }
        // Cells the row did not place (none are expected) are left out rather than break the grid.
        while (at < t.cells.size() && t.cells[at].row == r) ++at;
        s += "</w:tr>";
    }
    return s + "</w:tbl><w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>";
}

// A picture of the flowing style in a paragraph of its own, at its size on the page (or, when
// that is wider than the text column, scaled down to the column's width).
std::string inlinePicture(const Picture& pic, float columnWidth, int id, const std::string& rel) {
    float w = pic.box.x1 - pic.box.x0, h = pic.box.y1 - pic.box.y0;
    if (w > columnWidth && columnWidth > 0) {
        h *= columnWidth / w;
        w = columnWidth;
    }
    std::string cx = std::to_string(emu(w)), cy = std::to_string(emu(h)), n = std::to_string(id);
    return "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr><w:r><w:drawing>"
           "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" +
           cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + n + "\" name=\"Picture " + n +
           "\"/><wp:cNvGraphicFramePr/>"
           "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" +
           n + "\" name=\"picture" + n + "." + pic.ext +
           "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rel +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"" +
           cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
           "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

// The flowing style's margins: an inch, less on a small page.
float flowMargin(const ExportPage& p) {
    return std::min(72.0f, std::min(p.width, p.height) / 8);
}

std::string sectionProperties(const ExportPage& p, float margin) {
    std::string m = std::to_string(twips(margin));
    return "<w:sectPr><w:pgSz w:w=\"" + std::to_string(twips(p.width)) + "\" w:h=\"" + std::to_string(twips(p.height)) +
           "\"" + (p.width > p.height ? " w:orient=\"landscape\"" : "") + "/><w:pgMar w:top=\"" + m + "\" w:right=\"" +
           m + "\" w:bottom=\"" + m + "\" w:left=\"" + m +
           "\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>";
}

const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

const char* kPackageRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

const char* kImageRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// Both styles write one section per page: the pages are prepared a batch at a time on a few
// threads, then added to the package in order. Returns notes on what had to be left out.
std::vector<std::string> exportWord(Request& req, const std::string& out, int pages, bool flow) {
    std::vector<std::string> notes;
    TempFile tmp(out);
    ZipWriter zip(req, tmp.path(), out);
    zip.add("[Content_Types].xml", kContentTypes);
    zip.add("_rels/.rels", kPackageRels);
    std::string body, rels;
    // A picture drawn again (a logo on every page) goes into the package once: parts are known by
    // a digest of their bytes. name(n) names the n-th part.
    int parts = 0, drawings = 0;
    std::map<std::string, std::string> partOf;  // digest -> relationship id
    auto addPicture = [&](const std::string& bytes, const std::function<std::string(int)>& name) {
        fz_sha256 sha;
        unsigned char digest[32];
        fz_sha256_init(&sha);
        fz_sha256_update(&sha, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        fz_sha256_final(&sha, digest);
        std::string& rel = partOf[std::string(reinterpret_cast<const char*>(digest), sizeof digest)];
        if (!rel.empty()) return rel;
        rel = "rIdPicture" + std::to_string(++parts);
        zip.add("word/media/" + name(parts), bytes, false);
        rels += "<Relationship Id=\"" + rel + "\" Type=\"" + kImageRel + "\" Target=\"media/" + name(parts) + "\"/>";
        return rel;
    };
    preparePagesInBatches(
        req, req.args.src(), req.args.password(), pages, kBatch,
        [&](fz_context* ctx, pdf_document* doc, int index) { return preparePage(req, ctx, doc, index, flow); },
        [&](int index, LayoutPage& p) {
            if (p.leftOut > 0)
                notes.push_back(std::to_string(p.leftOut) + (p.leftOut == 1 ? " picture" : " pictures") + " on page " +
                                std::to_string(index + 1) + " could not be converted and " +
                                (p.leftOut == 1 ? "was" : "were") + " left out.");
            float margin = flow ? flowMargin(p.page) : 0;
            if (flow) {
                // Pictures go before the first paragraph that starts below their top.
                std::stable_sort(p.pictures.begin(), p.pictures.end(),
                                 [](const Picture& a, const Picture& b) { return a.box.y0 < b.box.y0; });
                size_t next = 0;
                auto picturesAbove = [&](float y) {
                    for (; next < p.pictures.size() && p.pictures[next].box.y0 <= y; ++next) {
                        const Picture& pic = p.pictures[next];
                        std::string rel =
                            addPicture(pic.bytes, [&](int n) { return "picture" + std::to_string(n) + "." + pic.ext; });
                        body += inlinePicture(pic, p.page.width - 2 * margin, ++drawings, rel);
                    }
                };
                // Tables go where they stand among the paragraphs, by their tops.
                size_t nextTable = 0;
                auto tablesAbove = [&](float y) {
                    for (; nextTable < p.page.tables.size() && p.page.tables[nextTable].box.y0 <= y; ++nextTable)
                        body += flowingTable(p.page.tables[nextTable], p.page.width - 2 * margin);
                };
                for (const auto& para : p.page.paragraphs) {
                    picturesAbove(para.bbox.y0);
                    tablesAbove(para.bbox.y0);
                    body += flowingParagraph(para);
                }
                picturesAbove(std::numeric_limits<float>::infinity());
                tablesAbove(std::numeric_limits<float>::infinity());
            } else {
                if (!p.picture.empty())
                    body += pictureParagraph(p, index, addPicture(p.picture, [&](int) {
                                                 return "page" + std::to_string(index + 1) + ".png";
                                             }));
                for (const auto& para : p.page.paragraphs)
                    if (!para.scanned) body += framedParagraph(para, p.page.width);
                // A table's cells each stand where they stood.
                for (const ExportTable& t : p.page.tables)
                    for (const ExportTable::Cell& cell : t.cells) body += framedParagraph(cell.text, p.page.width);
            }
            // The section ends on a paragraph of its own, which also anchors the frames before it.
            if (index + 1 < pages)
                body += "<w:p><w:pPr>" + sectionProperties(p.page, margin) + "</w:pPr></w:p>";
            else
                body += "<w:p/>" + sectionProperties(p.page, margin);
        });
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
    return notes;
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
    std::vector<std::string> notes = exportWord(req, out, pages, mode == "flow");
    for (const std::string& note : notes) req.warn(note.c_str());
    return {{"notes", notes}};
}

OVPDF_COMMAND(wire::cmd::exportDocx, exportDocx);

}  // namespace
}  // namespace ovpdf
