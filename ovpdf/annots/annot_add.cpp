// "annots.add": one comment of a given kind, with an appearance every viewer can draw.
#include <sys/stat.h>
#include <wire/commands.h>

#include <cmath>
#include <map>

#include "annots/annot_dict.h"
#include "annots/annot_ops.h"
#include "annots/appearance.h"
#include "content/ops.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfio/edit.h"
#include "pdfio/pdf_values.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

// Adds one annotation to a page and replies with its object number. The request's "kind" picks a
// row of kKinds, and that row's functions do the parts that differ between kinds: read the
// arguments into a Spec, write the dictionary entries, build the appearance. Reading comes first,
// so a bad argument is refused before PageEdit starts on the document. addAnnot writes the entries
// common to all kinds before the row's own writer runs, so that writer may replace them, and the
// appearance comes last because it is drawn from the finished entries. mimeFor, embedFile and
// stampCommon have external linkage, unlike the rest.
const char* const kStamps[] = {
    "Approved", "Experimental", "NotApproved", "AsIs",      "Expired", "NotForPublicRelease", "Confidential", "Final",
    "Sold",     "Departmental", "ForComment",  "TopSecret", "Draft",   "ForPublicRelease"};

// Everything a request carries, checked before the file is opened.
struct Spec {
    std::string kind;
    // Eight floats each, x and y in turn; readMarkup guarantees the count and putMarkup indexes by
    // it.
    std::vector<std::vector<float>> quads;
    std::vector<std::vector<fz_point>> strokes;
    std::vector<fz_point> points;
    fz_point point{};
    fz_rect rect = fz_empty_rect;
    // Empty means the request gave none and the kind has no default. File, stamp and free text
    // leave color empty.
    std::optional<pdfcore::Rgb> color, fill;
    pdfcore::Rgb textColor{0, 0, 0};
    float width = 1, opacity = 1, size = 12;
    std::string author, contents, stamp, file;
};

// The fallback is returned without a range check; a given value must lie in the range, with hi
// included and lo included unless openLow is set. So a width of 0 is refused while an opacity of 0
// is accepted.
float rangeArg(const Args& a, const char* key, float fallback, float lo, float hi, bool openLow) {
    auto v = a.optNumber(key);
    if (!v) return fallback;
    if ((openLow ? *v <= lo : *v < lo) || *v > hi)
        fail(code::badRequest,
             quote(key) + " must be a number from " + std::to_string((int)lo) + " to " + std::to_string((int)hi) + ".");
    return (float)*v;
}

fz_rect checkedRect(const Args& a) {
    fz_rect r = a.box("rect");
    // Differences are tested as signed values, so a rectangle with swapped corners fails here too.
    if (r.x1 - r.x0 < 1 || r.y1 - r.y0 < 1) fail(code::badRequest, "“rect” must be at least 1 × 1 points.");
    return r;
}

// Argument readers, one per family of kinds.

void readMarkup(const Args& a, Spec& s) {
    const json& quads = a.array("quads");
    if (quads.empty()) fail(code::badRequest, "“quads” must hold at least one quadrilateral.");
    for (const json& q : quads) {
        if (!q.is_array() || q.size() != 8) fail(code::badRequest, "Each of “quads” must be eight numbers.");
        std::vector<float> v;
        for (const json& n : q) {
            // The value comes back empty for anything unusable, so one bad entry refuses the whole
            // request rather than being skipped.
            auto f = Args::toFiniteNumber(n);
            if (!f) fail(code::badRequest, "Each of “quads” must be eight numbers.");
            v.push_back((float)*f);
        }
        s.quads.push_back(v);
    }
    // Without a colour a highlight is yellow and the other markup kinds are red. s.kind must
    // already be set here.
    s.color =
        a.optHex("color").value_or(s.kind == "highlight" ? pdfcore::Rgb{1, 0.82f, 0} : pdfcore::Rgb{0.9f, 0.1f, 0.1f});
}

void readInk(const Args& a, Spec& s) {
    const json& strokes = a.array("strokes");
    if (strokes.empty()) fail(code::badRequest, "“strokes” must hold at least one stroke.");
    for (const json& st : strokes) {
        // A single point makes no line, so a stroke needs two.
        if (!st.is_array() || st.size() < 2) fail(code::badRequest, "Each stroke must have at least two points.");
        std::vector<fz_point> pts;
        for (const json& p : st) {
            auto pt = Args::toPoint(p);
            if (!pt) fail(code::badRequest, "Each point of “strokes” must be two numbers.");
            pts.push_back(*pt);
        }
        s.strokes.push_back(pts);
    }
    s.color = a.optHex("color").value_or(pdfcore::Rgb{0, 0, 0});
}

void readNote(const Args& a, Spec& s) {
    s.point = a.point("point");
    s.color = a.optHex("color").value_or(pdfcore::Rgb{1, 0.82f, 0});
}

void readFile(const Args& a, Spec& s) {
    s.point = a.point("point");
    s.file = a.pathIn("file");
}

void readShape(const Args& a, Spec& s) {
    s.rect = checkedRect(a);
    s.color = a.optHex("color").value_or(pdfcore::Rgb{0, 0, 0});
    s.fill = a.optHex("fill");
}

void readLine(const Args& a, Spec& s) {
    const json& pts = a.array("points");
    // Order matters: the first point is the start and the second the end, where an arrow gets its
    // head.
    if (pts.size() != 2) fail(code::badRequest, "“points” must be two points.");
    for (const json& p : pts) {
        auto pt = Args::toPoint(p);
        if (!pt) fail(code::badRequest, "“points” must be two points.");
        s.points.push_back(*pt);
    }
    s.color = a.optHex("color").value_or(pdfcore::Rgb{0, 0, 0});
}

void readStamp(const Args& a, Spec& s) {
    s.rect = checkedRect(a);
    s.stamp = a.string("stamp");
    bool known = false;
    // The comparison is exact, case included: "Draft" passes and "draft" is refused. putStamp
    // writes the accepted text directly as the annotation's /Name.
    for (const char* n : kStamps) known = known || s.stamp == n;
    if (!known) fail(code::badRequest, quote(s.stamp) + " is not a stamp.");
}

void readFreeText(const Args& a, Spec& s) {
    s.rect = checkedRect(a);
    s.size = rangeArg(a, "size", 12, 1, 500, false);
    s.textColor = a.optHex("text_color").value_or(pdfcore::Rgb{0, 0, 0});
    s.fill = a.optHex("fill");
}

void putNumber(fz_context* ctx, pdf_obj* d, pdf_obj* key, float v) {
    call(ctx, [&] { pdf_dict_put_real(ctx, d, key, v); });
}

void putBorderWidth(fz_context* ctx, pdf_obj* d, float w) {
    call(ctx, [&] {
        pdf_obj* bs = pdf_dict_put_dict(ctx, d, PDF_NAME(BS), 2);
        pdf_dict_put_real(ctx, bs, PDF_NAME(W), w);
        // The first S is the style key, the second its value, a solid line.
        pdf_dict_put(ctx, bs, PDF_NAME(S), PDF_NAME(S));
    });
}

fz_rect bounds(const std::vector<fz_point>& pts) {
    fz_rect r = fz_empty_rect;
    for (fz_point p : pts) r = fz_include_point_in_rect(r, p);
    return r;
}

// Moves each side outwards by the given distance, so width and height grow by twice that.
fz_rect grown(fz_rect r, float by) {
    return fz_make_rect(r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by);
}

}  // namespace

std::string mimeFor(const std::string& name) {
    static const std::map<std::string, std::string> types = {
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"csv", "text/csv"},
        {"zip", "application/zip"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"m4v", "video/x-m4v"},
        {"html", "text/html"},
        {"xml", "application/xml"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    // Only the part after the last dot counts, in any case: "photo.JPG" gives image/jpeg, while
    // "data.tar.gz" looks up "gz" and gets the general type, as does a name without a dot.
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string ext = name.substr(dot + 1);
    // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
    // accept.
    for (char& c : ext) c = (char)std::tolower((unsigned char)c);
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Copies the file at path into the document and returns its file specification. The caller owns
// the returned reference; putFile passes it on with a dropping put.
pdf_obj* embedFile(fz_context* ctx, pdf_document* doc, const std::string& path, const std::string& mime) {
    std::string name = fileNameOf(path);
    // Zeroed first, so the time has a defined value before stat fills it in. A file that cannot be
    // read is reported by fz_read_file below.
    struct stat st {};
    ::stat(path.c_str(), &st);
    int64_t mtime = st.st_mtime;
    pdfcore::Buffer data(ctx, call(ctx, [&] { return fz_read_file(ctx, path.c_str()); }));
    // The modification time serves as creation time as well; the final 1 asks for a checksum to be
    // stored.
    return call(
        ctx, [&] { return pdf_add_embedded_file(ctx, doc, name.c_str(), mime.c_str(), data.get(), mtime, mtime, 1); });
}

void stampCommon(fz_context* ctx, pdf_obj* obj, pdf_obj* pageObj, const std::string& author) {
    // MuPDF raises errors with longjmp, which runs no destructors, so C++ strings are built
    // outside the lambdas. One string for both dates also keeps them equal.
    std::string now = pdfDateNow();
    putText(ctx, obj, PDF_NAME(T), author);
    call(ctx, [&] {
        pdf_dict_put_text_string(ctx, obj, PDF_NAME(M), now.c_str());
        pdf_dict_put_text_string(ctx, obj, PDF_NAME(CreationDate), now.c_str());
        pdf_dict_put(ctx, obj, PDF_NAME(P), pageObj);
    });
    std::string uuid = newUuid();
    // The dropping put takes over the new string's reference, so nothing is left to release.
    call(ctx, [&] { pdf_dict_puts_drop(ctx, obj, "NM", pdf_new_text_string(ctx, uuid.c_str())); });
}

namespace {

// What a kind's builder works on: the new annotation on its loaded page.
struct NewAnnot {
    // All members are borrowed: addAnnot's PdfAnnot, PageEdit and Spec own what they point to and
    // must outlive this.
    fz_context* ctx;
    pdf_document* doc;
    pdf_annot* annot;
    pdf_obj* obj;
    pdf_obj* pageObj;
    const Spec& s;
};

// Entry writers, one per family of kinds.

void putMarkup(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    fz_rect r = fz_empty_rect;
    // All quads go into one flat array, eight numbers each: three quads make 24.
    pdf_obj* qp =
        call(ctx, [&] { return pdf_dict_put_array(ctx, n.obj, PDF_NAME(QuadPoints), (int)n.s.quads.size() * 8); });
    for (const auto& q : n.s.quads) {
        call(ctx, [&] {
            for (float v : q) pdf_array_push_real(ctx, qp, v);
        });
        // Steps over the x, y pairs, so the corners may come in any order. A quad of 10,20,
        // 110,20, 10,8, 110,8 gives a /Rect of 10 8 110 20.
        for (int i = 0; i < 8; i += 2) r = fz_include_point_in_rect(r, fz_make_point(q[i], q[i + 1]));
    }
    call(ctx, [&] { pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), r); });
}

void putInk(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    fz_rect r = fz_empty_rect;
    pdf_obj* ink =
        call(ctx, [&] { return pdf_dict_put_array(ctx, n.obj, PDF_NAME(InkList), (int)n.s.strokes.size()); });
    for (const auto& st : n.s.strokes) {
        call(ctx, [&] {
            pdf_obj* a = pdf_array_push_array(ctx, ink, (int)st.size() * 2);
            for (fz_point p : st) {
                pdf_array_push_real(ctx, a, p.x);
                pdf_array_push_real(ctx, a, p.y);
            }
        });
        r = fz_union_rect(r, bounds(st));
    }
    putBorderWidth(ctx, n.obj, n.s.width);
    // The stroke is drawn to both sides of its path, so the box needs a margin. Points from 10,10
    // to 50,30 with width 2 give 8 8 52 32.
    call(ctx, [&] { pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), grown(r, n.s.width)); });
}

// The 20 × 20 icon whose top-left corner is at the request's point.
fz_rect iconRect(fz_point p) {
    // PDF's y axis points up, so the box extends down from the point: 100,700 gives 100 680 120
    // 700.
    return fz_make_rect(p.x, p.y - 20, p.x + 20, p.y);
}

void putNote(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    fz_rect r = iconRect(n.s.point);
    call(ctx, [&] {
        pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), r);
        pdf_dict_put_name(ctx, n.obj, PDF_NAME(Name), "Note");
        pdf_dict_put_bool(ctx, n.obj, PDF_NAME(Open), 0);
    });
}

void putShape(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    putColor(ctx, n.obj, PDF_NAME(IC), n.s.fill);
    putBorderWidth(ctx, n.obj, n.s.width);
    call(ctx, [&] { pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), n.s.rect); });
}

void putLine(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    call(ctx, [&] {
        pdf_obj* l = pdf_dict_put_array(ctx, n.obj, PDF_NAME(L), 4);
        for (fz_point p : n.s.points) {
            pdf_array_push_real(ctx, l, p.x);
            pdf_array_push_real(ctx, l, p.y);
        }
        // Drops any line endings the new annotation carries, so a plain line has none; an arrow
        // gets its own below.
        pdf_dict_del(ctx, n.obj, PDF_NAME(LE));
    });
    if (n.s.kind == "arrow") {
        call(ctx, [&] {
            // The endings follow the order of the points: nothing at the first, a closed head at
            // the second.
            pdf_obj* le = pdf_dict_put_array(ctx, n.obj, PDF_NAME(LE), 2);
            pdf_array_push(ctx, le, PDF_NAME(None));
            pdf_array_push(ctx, le, PDF_NAME(ClosedArrow));
        });
    }
    putBorderWidth(ctx, n.obj, n.s.width);
    // An arrowhead is wider than its line, hence three widths of margin on each side: 6 points for
    // width 2. Plain lines get the same.
    fz_rect r = grown(bounds(n.s.points), 3 * n.s.width);
    call(ctx, [&] { pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), r); });
}

void putStamp(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    call(ctx, [&] {
        pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), n.s.rect);
        pdf_dict_put_name(ctx, n.obj, PDF_NAME(Name), n.s.stamp.c_str());
        // PDF_TRUE is a shared constant, not a counted object, so the dropping put releases
        // nothing.
        pdf_dict_puts_drop(ctx, n.obj, "OrvikStamp", PDF_TRUE);
    });
}

void putFile(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    std::string name = fileNameOf(n.s.file);
    pdf_obj* fs = embedFile(ctx, n.doc, n.s.file, mimeFor(name));
    fz_rect r = iconRect(n.s.point);
    call(ctx, [&] {
        // Hands over the reference from embedFile; fs is not dropped again.
        pdf_dict_put_drop(ctx, n.obj, PDF_NAME(FS), fs);
        pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), r);
        pdf_dict_put_name(ctx, n.obj, PDF_NAME(Name), "PushPin");
    });
    // Replaces any contents addAnnot wrote from the request, so an attachment's text is its file
    // name.
    putText(ctx, n.obj, PDF_NAME(Contents), name);
}

void putFreeText(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    // The default appearance: font, size and text colour in content stream syntax, along the lines
    // of "/Helv 12 Tf 0 0 0 rg".
    const std::string da = content::Ops()
                               .name("Helv")
                               .num(n.s.size)
                               .op("Tf")
                               .rgb(n.s.textColor[0], n.s.textColor[1], n.s.textColor[2])
                               .op("rg")
                               .str();
    call(ctx, [&] {
        pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), n.s.rect);
        pdf_dict_put_text_string(ctx, n.obj, PDF_NAME(DA), da.c_str());
    });
    // For free text /C is the background, so the fill goes here. addAnnot has already handled /C
    // with the empty color, and this must come after it.
    putColor(ctx, n.obj, PDF_NAME(C), n.s.fill);
    // No frame is drawn, whatever width the request gave.
    putBorderWidth(ctx, n.obj, 0);
}

// Appearance builders.

void synthesised(const NewAnnot& n) {
    regenerate(n.ctx, n.annot);
}

void stampAppearance(const NewAnnot& n) {
    fz_context* ctx = n.ctx;
    int rotation = pageRotation(ctx, n.pageObj);
    if (!rotation) return regenerate(ctx, n.annot);
    // MuPDF lays the stamp out along the page's x axis; on a turned page it is laid out in the
    // reader's orientation (width and height swapped) and turned back by its /Matrix.
    fz_rect r = n.s.rect;
    bool sideways = rotation == 90 || rotation == 270;
    // Keeps the lower-left corner and swaps the sides: on a page turned by 90, 100 100 150 300 is
    // laid out as 100 100 300 150. At 180 the sides stay and only the turn below applies.
    fz_rect laid = sideways ? fz_make_rect(r.x0, r.y0, r.x0 + (r.y1 - r.y0), r.y0 + (r.x1 - r.x0)) : r;
    // A temporary /Rect: regenerate takes the stamp's proportions from it, and the requested one
    // is put back afterwards.
    call(ctx, [&] { pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), laid); });
    regenerate(ctx, n.annot);
    call(ctx, [&] {
        pdf_dict_put_rect(ctx, n.obj, PDF_NAME(Rect), r);
        pdf_obj* ap = pdf_dict_getp(ctx, n.obj, "AP/N");
        // The stamp's own matrix applies first, then the turn. /Rotate turns the page clockwise
        // and fz_rotate turns anticlockwise in page space, so the two cancel for the reader. No
        // shift is needed, because viewers fit the transformed box into /Rect.
        fz_matrix m = fz_concat(pdf_dict_get_matrix(ctx, ap, PDF_NAME(Matrix)), fz_rotate((float)rotation));
        pdf_dict_put_matrix(ctx, ap, PDF_NAME(Matrix), m);
    });
}

void textBoxAppearance(const NewAnnot& n) {
    TextBox box;
    box.text = n.s.contents;
    box.size = n.s.size;
    box.color = n.s.textColor;
    box.fill = n.s.fill;
    // Passed along so that the text can be laid out for the page's rotation.
    box.rotation = pageRotation(n.ctx, n.pageObj);
    putTextAppearance(n.ctx, n.doc, n.obj, box);
}

// The kinds of comment "annots.add" makes: the name on the wire, the PDF subtype, the reader of the
// kind's own arguments, the writer of its entries and the builder of its appearance.
struct Kind {
    const char* name;
    enum pdf_annot_type subtype;
    void (*read)(const Args&, Spec&);
    void (*entries)(const NewAnnot&);
    void (*appearance)(const NewAnnot&);
    bool contentsAlways;  // /Contents is written even when empty
};

// Rows sharing functions are told apart by name inside them: readMarkup tests for "highlight" and
// putLine for "arrow". Renaming either row means changing that test too.
const Kind kKinds[] = {
    {"highlight", PDF_ANNOT_HIGHLIGHT, readMarkup, putMarkup, synthesised, false},
    {"underline", PDF_ANNOT_UNDERLINE, readMarkup, putMarkup, synthesised, false},
    {"strikeout", PDF_ANNOT_STRIKE_OUT, readMarkup, putMarkup, synthesised, false},
    {"squiggly", PDF_ANNOT_SQUIGGLY, readMarkup, putMarkup, synthesised, false},
    {"ink", PDF_ANNOT_INK, readInk, putInk, synthesised, false},
    {"note", PDF_ANNOT_TEXT, readNote, putNote, synthesised, true},
    {"rect", PDF_ANNOT_SQUARE, readShape, putShape, synthesised, false},
    {"ellipse", PDF_ANNOT_CIRCLE, readShape, putShape, synthesised, false},
    {"line", PDF_ANNOT_LINE, readLine, putLine, synthesised, false},
    {"arrow", PDF_ANNOT_LINE, readLine, putLine, synthesised, false},
    {"stamp", PDF_ANNOT_STAMP, readStamp, putStamp, stampAppearance, false},
    {"file", PDF_ANNOT_FILE_ATTACHMENT, readFile, putFile, synthesised, false},
    {"freetext", PDF_ANNOT_FREE_TEXT, readFreeText, putFreeText, textBoxAppearance, true},
};

const Kind& readSpec(const Args& a, Spec& s) {
    // Set before the kind's reader runs, since readMarkup picks its default colour by it.
    s.kind = a.string("kind");
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (s.kind == k.name) kind = &k;
    if (!kind) fail(code::badRequest, quote(s.kind) + " is not a kind of comment.");
    s.author = a.optString("author").value_or("");
    s.contents = a.optString("contents").value_or("");
    s.width = rangeArg(a, "width", 1, 0, 100, true);
    s.opacity = rangeArg(a, "opacity", 1, 0, 1, false);
    kind->read(a, s);
    // The row lives in a static table, so the reference stays valid after the call.
    return *kind;
}

json addAnnot(Request& req) {
    Spec s;
    const Kind& kind = readSpec(req.args, s);
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_page* page = e.loadPage();
    // The new annotation is already attached to the page here; PdfAnnot holds the reference that
    // pdf_create_annot returns and drops it if a later step throws.
    PdfAnnot annot(ctx, call(ctx, [&] { return pdf_create_annot(ctx, page, kind.subtype); }));
    pdf_obj* obj = call(ctx, [&] { return pdf_annot_obj(ctx, annot.get()); });
    // Taken now, while the annotation is held, for the reply at the end.
    int xref = call(ctx, [&] { return pdf_to_num(ctx, obj); });

    stampCommon(ctx, obj, e.pageObj, s.author);
    call(ctx, [&] {
        // Viewers leave an annotation without the print flag off paper. The put replaces the whole
        // flags value, so no other flag stays set.
        pdf_dict_put_int(ctx, obj, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
        pdf_dict_del(ctx, obj, PDF_NAME(Popup));
    });
    // Empty contents are left out, except for notes and free text, whose rows ask for the entry
    // regardless.
    if (!s.contents.empty() || kind.contentsAlways) putText(ctx, obj, PDF_NAME(Contents), s.contents);
    putColor(ctx, obj, PDF_NAME(C), s.color);
    // A missing /CA means fully opaque, so opacity 1 is stored by removing the key.
    if (s.opacity < 1)
        putNumber(ctx, obj, PDF_NAME(CA), s.opacity);
    else
        call(ctx, [&] { pdf_dict_del(ctx, obj, PDF_NAME(CA)); });

    NewAnnot n{ctx, e.doc, annot.get(), obj, e.pageObj, s};
    // The order is fixed: the appearance builders read /Rect, border and colours from the
    // dictionary the entry writer fills.
    kind.entries(n);
    kind.appearance(n);
    // From here on n.annot must not be used. A failure in any step above skips the write below.
    annot.reset();
    e.write();
    return {{"xref", xref}};
}

OVPDF_COMMAND(wire::cmd::annotsAdd, addAnnot);

}  // namespace
}  // namespace ovpdf::annots
