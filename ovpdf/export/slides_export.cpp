// "export.pptx": one slide per page. The slide size is the first page's displayed size; other
// pages are scaled to fit and centred.
//   image:      the page drawn at 150 dpi as one picture.
//   background: the page drawn without its text as the slide's picture, each paragraph a text box.
//   editable:   pictures for the page's images (cut by their clip), preset shapes for axis-aligned
//               rectangles, ellipses and straight lines painted in plain colours, text boxes for the
//               paragraphs, and every other drawing in one picture behind them.
// A table's cells (export/table_finder.h) are text boxes of their own, each where it stands.
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "content/content_model.h"
#include "export/office_package.h"
#include "export/page_fanout.h"
#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

// Builds a pptx package with one slide per page. exportPptx hands the pages to
// preparePagesInBatches: slidePage turns a page into pictures and shapes plus its text, and a
// second callback writes that slide's parts while collecting the ids, relationships and content
// types for the shared parts written at the end. The first page fixes the slide size, so it has to
// reach the second callback before the others. Placed boxes are in points from the displayed
// page's top-left; the XML writers turn them into EMU through the page's own Fit.
constexpr double kPictureDpi = 150;
// Upper bound for the drawing that pictures are cut from in editable mode, however finely an image
// is sampled.
constexpr double kMaxPictureDpi = 300;
constexpr size_t kBatch = 16;
// An inch is 914400 EMU and 72 points, which makes 12700 per point; a hundredth of a point, the
// unit of font sizes and line spacing, is 127.
constexpr double kEmuPerPoint = 12700;
// The sizes a slide may have: 1 to 56 inches a side.
constexpr double kMinSlide = 914400, kMaxSlide = 51206400;

enum class Mode { Image, Background, Editable };
// HLine and VLine keep a box that includes the stroke's thickness; shapeXml reduces it to a centre
// line.
enum class ShapeKind { Rect, Ellipse, HLine, VLine };

// Something placed on a slide, in the page's displayed space (points from its top-left).
struct Placed {
    enum class Kind { Picture, Shape } kind = Kind::Picture;
    fz_rect box{};
    // Left empty when the cut area turned out blank; slidePage then drops the picture.
    std::string png;  // pictures
    ShapeKind shape = ShapeKind::Rect;
    // An unset colour is written as an explicit "no fill" or "no line".
    std::optional<pdfcore::Rgb> fill, stroke;
};

Placed picture(fz_rect box, std::string png) {
    Placed p;
    p.box = box;
    p.png = std::move(png);
    return p;
}

struct SlidePage {
    ExportPage page;
    std::vector<Placed> items;  // back to front, the paragraphs come after them
};

// True for scaling and mirroring (b and c zero) and for quarter turns (a and d zero). Under these
// a rectangle stays an upright rectangle, which a preset shape without rotation can show.
bool axisAligned(fz_matrix m) {
    return (std::fabs(m.b) < 1e-6f && std::fabs(m.c) < 1e-6f) || (std::fabs(m.a) < 1e-6f && std::fabs(m.d) < 1e-6f);
}

// Tests each sample of each pixel, going row by row through stride because rows may be padded. It
// fits drawPageWithin's pixmaps, which are opaque and white where nothing is drawn.
bool allWhite(fz_pixmap* pix) {
    for (int y = 0; y < pix->h; ++y) {
        const unsigned char* row = pix->samples + size_t(y) * pix->stride;
        for (int x = 0; x < pix->w * pix->n; ++x)
            if (row[x] != 0xFF) return false;
    }
    return true;
}

// The preset shape a path object is, when it is one: a single "re", an ellipse of four curves, or
// one stroked segment along an axis, under a matrix that keeps axes, painted in plain colours.
std::optional<Placed> simpleShape(const content::PageContent& pc, const content::ContentObject& o, fz_rect box) {
    using content::OpCode;
    // A preset shape can show neither a clip nor a shading, so such paths stay in the picture
    // behind.
    if (o.kind != content::ObjectKind::Path || o.clips || o.shading) return std::nullopt;
    std::vector<OpCode> build;
    // The matrix is checked over the object's whole span, not just at the painting operator; one
    // rotated or skewed step is enough to refuse.
    for (int i = o.spanFirst; i <= o.spanLast && i < int(pc.ops.size()); ++i)
        if (!axisAligned(pc.ops[size_t(i)].ctm)) return std::nullopt;
    // The operators from first up to last build the path, and the one at last paints it.
    for (int i = o.first; i < o.last; ++i) build.push_back(pc.ops[size_t(i)].code);
    OpCode paint = pc.ops[size_t(o.last)].code;
    bool fills = paint == OpCode::f || paint == OpCode::F || paint == OpCode::fstar || paint == OpCode::B ||
                 paint == OpCode::Bstar || paint == OpCode::b || paint == OpCode::bstar;
    bool strokes = paint == OpCode::S || paint == OpCode::s || paint == OpCode::B || paint == OpCode::Bstar ||
                   paint == OpCode::b || paint == OpCode::bstar;
    // Refuses a path that is not painted at all, and one whose fill or stroke has no plain colour
    // to give the shape.
    if ((!fills && !strokes) || (fills && !o.fill) || (strokes && !o.stroke)) return std::nullopt;
    Placed p;
    p.kind = Placed::Kind::Shape;
    p.box = box;
    if (fills) p.fill = o.fill;
    if (strokes) p.stroke = o.stroke;
    float w = box.x1 - box.x0, h = box.y1 - box.y0;
    if (w <= 0 || h <= 0) return std::nullopt;
    // A circle or ellipse is commonly drawn as one curve per quarter after a single move, with or
    // without a closing h. The comparison is on the exact sequence of operators, so two rectangles
    // in one path match nothing.
    std::vector<OpCode> ellipse = {OpCode::m, OpCode::c, OpCode::c, OpCode::c, OpCode::c};
    std::vector<OpCode> closedEllipse = ellipse;
    closedEllipse.push_back(OpCode::h);
    if (build == std::vector<OpCode>{OpCode::re}) {
        p.shape = ShapeKind::Rect;
    } else if (build == ellipse || build == closedEllipse) {
        p.shape = ShapeKind::Ellipse;
    } else if (build == std::vector<OpCode>{OpCode::m, OpCode::l} && strokes && !fills) {
        // The stroke's width is the segment's box across it.
        if (w > 3 * h)
            p.shape = ShapeKind::HLine;
        else if (h > 3 * w)
            p.shape = ShapeKind::VLine;
        else
            return std::nullopt;
    } else {
        // Whatever is refused here is not lost: its path is not dropped from the background
        // drawing, so it shows there.
        return std::nullopt;
    }
    return p;
}

// The part of pix under box (points in displayed space) as PNG; empty when nothing is there.
std::string cut(fz_context* ctx, fz_pixmap* pix, fz_rect box, float scale) {
    // Points times scale gives pixels, rounded to the nearest: at 150 dpi a box from (72, 72) to
    // (144, 108) becomes (150, 150) to (300, 225).
    fz_irect area = fz_round_rect(fz_transform_rect(box, fz_scale(scale, scale)));
    // The pixmap's own origin may not be 0, so the area is moved into its coordinates before the
    // two are intersected.
    area.x0 += pix->x, area.x1 += pix->x, area.y0 += pix->y, area.y1 += pix->y;
    // Keeps the copy below inside the pixmap's samples when the box reaches past the page.
    area = fz_intersect_irect(area, fz_pixmap_bbox(ctx, pix));
    if (fz_is_empty_irect(area)) return {};
    int w = area.x1 - area.x0, h = area.y1 - area.y0, n = pix->n;
    pdfcore::Pixmap part(ctx,
                         call(ctx, [&] { return fz_new_pixmap(ctx, pix->colorspace, w, h, nullptr, pix->alpha); }));
    // Copied row by row, as the two pixmaps have different strides; subtracting pix->x and pix->y
    // turns the area back into offsets in the sample buffer.
    for (int y = 0; y < h; ++y)
        std::memcpy(part->samples + size_t(y) * part->stride,
                    pix->samples + size_t(area.y0 - pix->y + y) * pix->stride + size_t(area.x0 - pix->x) * n,
                    size_t(w) * n);
    if (allWhite(part.get())) return {};
    return pngBytes(ctx, part.get());
}

// Items are added back to front, since their order becomes the stacking order on the slide. Image
// and background modes return early after one drawing; editable mode lists the page's objects and
// draws it once or twice more, depending on whether it has pictures.
SlidePage slidePage(Request& req, fz_context* ctx, pdf_document* doc, int index, Mode mode) {
    SlidePage out;
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    fz_page* fzPage = &page.get()->super;
    out.page = exportPageOf(req, ctx, page.get(), index, mode != Mode::Image);
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, fzPage); });
    fz_rect whole{0, 0, out.page.width, out.page.height};
    if (mode == Mode::Image) {
        // The picture already shows the text, so text boxes would put it there a second time.
        out.page.paragraphs.clear();
        // About 2.08 pixels per point: a page 595 points wide is drawn some 1240 pixels wide.
        float s = float(kPictureDpi / 72);
        pdfcore::Pixmap pix = drawPageWithin(req, ctx, fzPage, fz_scale(s, s), index);
        out.items.push_back(picture(whole, pngBytes(ctx, pix.get())));
        return out;
    }
    if (mode == Mode::Background) {
        DrawFilter noText;
        // The words come back as text boxes over this picture, so drawing them here would double
        // them.
        noText.text = false;
        float s = float(kPictureDpi / 72);
        pdfcore::Pixmap pix = drawPageWithin(req, ctx, fzPage, fz_scale(s, s), index, &noText);
        // A page with nothing but text leaves a blank drawing, which is not worth a picture.
        if (!allWhite(pix.get())) out.items.push_back(picture(whole, pngBytes(ctx, pix.get())));
        return out;
    }

    // Editable: the page's objects from the content lister, in painting order.
    content::PageContent pc = listPageWithin(req, ctx, doc, page.get()->obj, index);
    pdfcore::PageSpace space = pdfcore::PageSpace::of(ctx, page.get());
    // Takes a box from the lister's space to MuPDF's page space and then to the page's top-left.
    // With bounds starting at (10, 20), a page-space point (110, 70) is shown at (100, 50).
    auto shown = [&](fz_rect wire) {
        fz_rect r = space.fromWire(wire);
        return fz_rect{r.x0 - bounds.x0, r.y0 - bounds.y0, r.x1 - bounds.x0, r.y1 - bounds.y0};
    };
    // Held apart from out.items because the background has to come first there but is drawn last,
    // once the shapes to leave out are known.
    std::vector<Placed> front;
    std::vector<fz_rect> shapesFz;                     // fz space, for leaving them out of the background
    // An index and not a pointer, since front may reallocate while it grows.
    std::vector<std::pair<size_t, fz_rect>> pictures;  // where in front, and the area to cut
    // One resolution serves all pictures of the page: the highest any image asks for, between the
    // two limits.
    double dpi = kPictureDpi;
    for (const auto& o : pc.objects) {
        if (fz_is_empty_rect(o.bbox)) continue;
        fz_rect box = shown(o.bbox);
        if (o.kind == content::ObjectKind::Image || (o.kind == content::ObjectKind::Form && !o.textonly)) {
            // A form may draw pictures too; whatever pictures it draws are cut from its area.
            pictures.push_back({front.size(), box});
            // The empty picture holds the object's place in the painting order until its PNG is
            // cut below.
            front.push_back(picture(box, ""));
            // The image's pixel width over its shown width gives its own resolution: 600 pixels
            // across 216 points are 600 * 72 / 216 = 200 dpi.
            if (o.kind == content::ObjectKind::Image && o.px[0] > 0 && box.x1 > box.x0)
                dpi = std::max(dpi, std::min(kMaxPictureDpi, o.px[0] * 72.0 / (box.x1 - box.x0)));
        } else if (auto shape = simpleShape(pc, o, box)) {
            front.push_back(*shape);
            // Kept in MuPDF's page space, as dropPath is given path bounds there, before the
            // drawing's scale.
            shapesFz.push_back(space.fromWire(o.bbox));
        }
    }
    // A single drawing of the images alone serves all the cuts. Clips still apply to it, so each
    // cut shows the image as the page clips it, without text or lines lying over it.
    if (!pictures.empty()) {
        DrawFilter imagesOnly;
        imagesOnly.text = false;
        imagesOnly.vectors = false;
        float s = float(dpi / 72);
        pdfcore::Pixmap pix = drawPageWithin(req, ctx, fzPage, fz_scale(s, s), index, &imagesOnly);
        // The box and s have to match the drawing: displayed points, and the scale it was made at.
        for (auto& [at, box] : pictures) front[at].png = cut(ctx, pix.get(), box, s);
    }
    // What remains for the background: shadings and the paths that did not become shapes, at 150
    // dpi whatever the pictures use.
    DrawFilter rest;
    rest.text = false;
    rest.images = false;
    float s = float(kPictureDpi / 72);
    if (!shapesFz.empty()) {
        // A path is left out when it lies within a shape's box, give or take 1 point, and spans at
        // least half of it both ways. For a 100 by 50 shape a 99 by 49 path goes, while a 30 by 10
        // mark on top of it stays in the picture. The lambda refers to shapesFz, which outlives
        // the drawing.
        rest.dropPath = [&shapesFz](fz_rect d) noexcept {
            for (const fz_rect& b : shapesFz) {
                if (d.x0 >= b.x0 - 1 && d.y0 >= b.y0 - 1 && d.x1 <= b.x1 + 1 && d.y1 <= b.y1 + 1 &&
                    d.x1 - d.x0 >= 0.5f * (b.x1 - b.x0) && d.y1 - d.y0 >= 0.5f * (b.y1 - b.y0))
                    return true;
            }
            return false;
        };
    }
    pdfcore::Pixmap back = drawPageWithin(req, ctx, fzPage, fz_scale(s, s), index, &rest);
    if (!allWhite(back.get())) out.items.push_back(picture(whole, pngBytes(ctx, back.get())));
    // Moves the items over in painting order, leaving out pictures whose area was blank.
    for (auto& p : front)
        if (p.kind == Placed::Kind::Shape || !p.png.empty()) out.items.push_back(std::move(p));
    return out;
}

// Where a page lands on the slide: scale and offset in EMU.
struct Fit {
    // scale is EMU per point and x and y are the margins in EMU. The margins go into positions but
    // not into lengths.
    double scale = 1, x = 0, y = 0;
    long px(float v) const { return std::lround(v * scale + x); }
    long py(float v) const { return std::lround(v * scale + y); }
    // Never below zero, because a shape's extent may not be negative.
    long len(float v) const { return std::max(0L, std::lround(v * scale)); }
};

// With a scale of 12700 and no margins, the box (10, 20)-(110, 70) gets offset 127000, 254000 and
// extent 1270000, 635000.
std::string xfrm(const Fit& f, fz_rect b) {
    return "<a:xfrm><a:off x=\"" + std::to_string(f.px(b.x0)) + "\" y=\"" + std::to_string(f.py(b.y0)) +
           "\"/><a:ext cx=\"" + std::to_string(f.len(b.x1 - b.x0)) + "\" cy=\"" + std::to_string(f.len(b.y1 - b.y0)) +
           "\"/></a:xfrm>";
}

// hidden makes the colour fully transparent. textBox asks for it for scanned paragraphs, so their
// text is in the slide without showing.
std::string solid(const pdfcore::Rgb& c, bool hidden = false) {
    return "<a:solidFill><a:srgbClr val=\"" + hexColor(c) + "\"" +
           (hidden ? "><a:alpha val=\"0\"/></a:srgbClr>" : "/>") + "</a:solidFill>";
}

std::string textBox(const text::Paragraph& p, const Fit& f, int id, float pageWidth) {
    const TextFrame frame = textFrame(p, pageWidth);
    const fz_rect box = frame.box;
    const float h = box.y1 - box.y0;
    const int lines = frame.lines;
    std::string algn = p.align == "center" ? "ctr" : p.align == "right" ? "r" : p.align == "justify" ? "just" : "l";
    std::string spacing;
    // A fixed line pitch keeps the lines at the page's distances whatever font is substituted.
    // Three lines in a box 43.2 points high are 14.4 points apart, written as 1440 at a scale of
    // 12700. A single line has no pitch to keep.
    if (lines > 1 && h > 0)
        spacing = "<a:lnSpc><a:spcPts val=\"" + std::to_string(std::max(100L, std::lround(h / lines * f.scale / 127))) +
                  "\"/></a:lnSpc>";
    // In hundredths of a point and scaled with the page: 12 points give 1200 at 12700 EMU per
    // point and 600 on a page shown at half size. The bounds are those the format allows.
    long size = std::clamp(std::lround(p.size * f.scale / 127), 100L, 400000L);
    std::string family = xmlText(fontFamily(p.font));
    // The family is set for complex scripts as well, otherwise Arabic or Hebrew text would take
    // the theme's font.
    std::string rpr = "<a:rPr lang=\"en-US\" sz=\"" + std::to_string(size) + "\"" + (p.bold ? " b=\"1\"" : "") +
                      (p.italic ? " i=\"1\"" : "") + " dirty=\"0\">" + solid(p.color, p.scanned) +
                      "<a:latin typeface=\"" + family + "\"/><a:cs typeface=\"" + family + "\"/></a:rPr>";
    // Zero insets and no autofit make the text start at the box's corner and keep the box at the
    // size given.
    std::string s = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Text " + std::to_string(id) +
                    "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>" + xfrm(f, box) +
                    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr><p:txBody>"
                    "<a:bodyPr wrap=\"square\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\" anchor=\"t\"><a:noAutofit/>"
                    "</a:bodyPr><a:lstStyle/><a:p><a:pPr algn=\"" +
                    algn + "\"" + (p.rtl ? " rtl=\"1\"" : "") + ">" + spacing + "</a:pPr>";
    const std::vector<std::string> parts = textLines(p.text);
    for (size_t i = 0; i < parts.size(); ++i) {
        // The break carries the same run properties, so it does not bring in a line of default
        // height.
        if (i) s += "<a:br>" + rpr + "</a:br>";
        s += "<a:r>" + rpr + "<a:t>" + xmlText(parts[i]) + "</a:t></a:r>";
    }
    return s + "</a:p></p:txBody></p:sp>";
}

std::string shapeXml(const Placed& p, const Fit& f, int id) {
    std::string geom = p.shape == ShapeKind::Ellipse ? "ellipse" : p.shape == ShapeKind::Rect ? "rect" : "line";
    fz_rect box = p.box;
    // One point, used for the outline of rectangles and ellipses; lines replace it with their
    // measured thickness.
    long lineWidth = 12700;
    // The box's height is the stroke's thickness, so the line runs along its middle: a box from y
    // 50 to 52 becomes a line at y 51, 25400 EMU thick at a scale of 12700. At least 1 EMU is
    // kept, since a width of 0 would lose the thickness.
    if (p.shape == ShapeKind::HLine) {
        float mid = (box.y0 + box.y1) / 2;
        lineWidth = std::max(1L, f.len(box.y1 - box.y0));
        box.y0 = box.y1 = mid;
    } else if (p.shape == ShapeKind::VLine) {
        float mid = (box.x0 + box.x1) / 2;
        lineWidth = std::max(1L, f.len(box.x1 - box.x0));
        box.x0 = box.x1 = mid;
    }
    std::string s = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Shape " + std::to_string(id) +
                    "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" + xfrm(f, box) + "<a:prstGeom prst=\"" + geom +
                    "\"><a:avLst/></a:prstGeom>";
    s += p.fill ? solid(*p.fill) : "<a:noFill/>";
    if (p.stroke)
        s += "<a:ln w=\"" + std::to_string(lineWidth) + "\">" + solid(*p.stroke) + "</a:ln>";
    else
        s += "<a:ln><a:noFill/></a:ln>";
    return s + "</p:spPr></p:sp>";
}

// rel has to be an id from the same slide's relationships; the picture is stretched over the whole
// box.
std::string pictureXml(const Fit& f, fz_rect box, int id, const std::string& rel) {
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Picture " + std::to_string(id) +
           "\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill>"
           "<a:blip r:embed=\"" +
           rel + "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" + xfrm(f, box) +
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
}

const char* kNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Opens the shape tree and leaves it open: whoever uses it has to add the closing p:spTree tag.
// The tree's own group takes id 1.
const char* kTreeStart =
    "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm>"
    "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm>"
    "</p:grpSpPr>";

std::string relsXml(const std::string& inner) {
    return std::string(kXmlHead) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + inner +
           "</Relationships>";
}

// target is relative to the folder of the part that owns the relationship, which is why slides
// reach the layout through "../".
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type + "\" Target=\"" +
           target + "\"/>";
}

std::string themeXml() {
    std::string colors;
    // names and values run in parallel, and the loop's 8 is their common length.
    const char* names[] = {"accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink"};
    const char* values[] = {"4472C4", "ED7D31", "A5A5A5", "FFC000", "5B9BD5", "70AD47", "0563C1", "954F72"};
    for (int i = 0; i < 8; ++i)
        colors += std::string("<a:") + names[i] + "><a:srgbClr val=\"" + values[i] + "\"/></a:" + names[i] + ">";
    // The format requires at least three entries in each style list of a theme, so the same plain
    // fill and line are repeated.
    std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    std::string line = "<a:ln w=\"6350\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>";
    return std::string(kXmlHead) +
           "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Pages\"><a:themeElements>"
           "<a:clrScheme name=\"Pages\"><a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/>"
           "</a:lt1><a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>" +
           colors +
           "</a:clrScheme><a:fontScheme name=\"Pages\"><a:majorFont><a:latin typeface=\"Liberation Sans\"/>"
           "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"Liberation "
           "Sans\"/>"
           "<a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont></a:fontScheme><a:fmtScheme name=\"Pages\">"
           "<a:fillStyleLst>" +
           fill + fill + fill + "</a:fillStyleLst><a:lnStyleLst>" + line + line + line +
           "</a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
           "</a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst>" +
           fill + fill + fill + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

json exportPptx(Request& req) {
    std::string modeName = req.args.oneOf("mode", {"editable", "background", "image"});
    Mode mode = modeName == "image" ? Mode::Image : modeName == "background" ? Mode::Background : Mode::Editable;
    std::string out = req.args.pathOut("out");
    int pages = 0;
    {
        // Opened only to check the page tree and count the pages; it is closed again before the
        // batches start.
        Source src = openSource(req);
        checkPageTree(req, src);
        pages = src.pages;
    }

    TempFile tmp(out);
    ZipWriter zip(req, tmp.path(), out);
    std::string types =
        std::string(kXmlHead) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Override PartName=\"/ppt/presentation.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
        "<Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml\"/>"
        "<Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml\"/>"
        "<Override PartName=\"/ppt/theme/theme1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>";
    zip.add("_rels/.rels", relsXml(rel("rId1", "officeDocument", "ppt/presentation.xml")));

    // Set by the callback at page 0, then read for each later page and for the presentation part.
    double slideW = 0, slideH = 0, unit = kEmuPerPoint;  // EMU per point of the first page
    std::string slideIds, presRels;
    // The first callback only reads mode and returns its result. The second changes the archive,
    // the strings and the slide size without a lock, so it depends on being called for one page at
    // a time, in page order.
    preparePagesInBatches(
        req, req.args.src(), req.args.password(), pages, kBatch,
        [&](fz_context* ctx, pdf_document* doc, int index) { return slidePage(req, ctx, doc, index, mode); },
        [&](int index, SlidePage& sp) {
            int n = index + 1;
            if (index == 0) {
                // At least one point a side, so the divisions below cannot be by zero.
                double w = std::max(1.0f, sp.page.width), h = std::max(1.0f, sp.page.height);
                // Slides have limits on their size; a page outside them is scaled as a whole.
                if (std::max(w, h) * unit > kMaxSlide) unit = kMaxSlide / std::max(w, h);
                // A page 36 by 360 points would be 457200 EMU wide, so unit grows to 914400 / 36 =
                // 25400. Growth stops where the longer side reaches the maximum. In the other
                // direction, a side of 5000 points lowers unit to 10241.28.
                if (std::min(w, h) * unit < kMinSlide)
                    unit = std::min(kMaxSlide / std::max(w, h), kMinSlide / std::min(w, h));
                slideW = std::round(w * unit);
                slideH = std::round(h * unit);
            }
            Fit fit;
            double pw = std::max(1.0f, sp.page.width), ph = std::max(1.0f, sp.page.height);
            // The smaller ratio keeps the whole page on the slide, and the rest is split evenly.
            // On a slide made from a 600 by 400 page, a 400 by 400 page keeps a scale of 12700 and
            // gets 1270000 EMU to its left and right.
            fit.scale = std::min(slideW / pw, slideH / ph);
            fit.x = (slideW - pw * fit.scale) / 2;
            fit.y = (slideH - ph * fit.scale) / 2;
            std::string shapes, slideRels = rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml");
            // Shape ids start at 2 because kTreeStart uses 1. pic starts again on each slide, so
            // media names carry the slide number too, as in "s3-1.png".
            int id = 2, pic = 0;
            for (const Placed& p : sp.items) {
                if (p.kind == Placed::Kind::Picture) {
                    std::string name = "s" + std::to_string(n) + "-" + std::to_string(++pic) + ".png";
                    std::string r = "rIdPic" + std::to_string(pic);
                    zip.add("ppt/media/" + name, p.png, false);
                    slideRels += rel(r, "image", "../media/" + name);
                    shapes += pictureXml(fit, p.box, id++, r);
                } else {
                    shapes += shapeXml(p, fit, id++);
                }
            }
            // Text is appended after the pictures and shapes, which puts it on top of them; id
            // runs on so that it stays unique within the slide.
            for (const auto& para : sp.page.paragraphs) shapes += textBox(para, fit, id++, sp.page.width);
            for (const ExportTable& t : sp.page.tables)
                for (const ExportTable::Cell& cell : t.cells) shapes += textBox(cell.text, fit, id++, sp.page.width);
            std::string ns = std::to_string(n);
            zip.add("ppt/slides/slide" + ns + ".xml", std::string(kXmlHead) + "<p:sld " + kNs + "><p:cSld>" +
                                                          kTreeStart + shapes +
                                                          "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/>"
                                                          "</p:clrMapOvr></p:sld>");
            zip.add("ppt/slides/_rels/slide" + ns + ".xml.rels", relsXml(slideRels));
            types += "<Override PartName=\"/ppt/slides/slide" + ns +
                     ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
            // Slide ids have to be at least 256, so the first slide gets 255 + 1.
            slideIds += "<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"rIdSlide" + ns + "\"/>";
            presRels += rel("rIdSlide" + ns, "slide", "slides/slide" + ns + ".xml");
        });
    presRels += rel("rIdMaster", "slideMaster", "slideMasters/slideMaster1.xml");
    presRels += rel("rIdTheme", "theme", "theme/theme1.xml");
    // Can only be written now that slideIds and the slide size are complete. The master's id
    // starts the range reserved for masters and layouts, and the layout's id in the master part
    // has to differ from it.
    zip.add("ppt/presentation.xml", std::string(kXmlHead) + "<p:presentation " + kNs +
                                        "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdMaster\"/>"
                                        "</p:sldMasterIdLst><p:sldIdLst>" +
                                        slideIds + "</p:sldIdLst><p:sldSz cx=\"" + std::to_string(long(slideW)) +
                                        "\" cy=\"" + std::to_string(long(slideH)) +
                                        "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>");
    zip.add("ppt/_rels/presentation.xml.rels", relsXml(presRels));
    // The colour map ties the names slides use, such as bg1, to the theme's colours; the master's
    // one layout is the blank one that each slide refers to.
    zip.add("ppt/slideMasters/slideMaster1.xml",
            std::string(kXmlHead) + "<p:sldMaster " + kNs +
                "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>" + kTreeStart +
                "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
                "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" "
                "hlink=\"hlink\" folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" "
                "r:id=\"rId1\"/></p:sldLayoutIdLst><p:txStyles><p:titleStyle/><p:bodyStyle/><p:otherStyle/>"
                "</p:txStyles></p:sldMaster>");
    zip.add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
            relsXml(rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                    rel("rId2", "theme", "../theme/theme1.xml")));
    zip.add("ppt/slideLayouts/slideLayout1.xml",
            std::string(kXmlHead) + "<p:sldLayout " + kNs + " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\">" +
                kTreeStart + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>");
    zip.add("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
            relsXml(rel("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")));
    zip.add("ppt/theme/theme1.xml", themeXml());
    // Comes after the batches because each slide adds its own entry to types.
    zip.add("[Content_Types].xml", types + "</Types>");
    // The archive has to be completed before publish.
    zip.finish();
    tmp.publish(true);
    return json::object();
}

OVPDF_COMMAND(wire::cmd::exportPptx, exportPptx);

}  // namespace
}  // namespace ovpdf
