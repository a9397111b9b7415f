// "annots.add": one comment of a given kind, with an appearance every viewer can draw.
#include <sys/stat.h>

#include <cmath>
#include <map>

#include "annots/annot_dict.h"
#include "annots/annot_ops.h"
#include "annots/appearance.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfio/source.h"
#include "pdfio/writer.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

const std::map<std::string, enum pdf_annot_type> kKinds = {
    {"highlight", PDF_ANNOT_HIGHLIGHT},
    {"underline", PDF_ANNOT_UNDERLINE},
    {"strikeout", PDF_ANNOT_STRIKE_OUT},
    {"squiggly", PDF_ANNOT_SQUIGGLY},
    {"ink", PDF_ANNOT_INK},
    {"note", PDF_ANNOT_TEXT},
    {"rect", PDF_ANNOT_SQUARE},
    {"ellipse", PDF_ANNOT_CIRCLE},
    {"line", PDF_ANNOT_LINE},
    {"arrow", PDF_ANNOT_LINE},
    {"stamp", PDF_ANNOT_STAMP},
    {"file", PDF_ANNOT_FILE_ATTACHMENT},
    {"freetext", PDF_ANNOT_FREE_TEXT},
};

const char* const kStamps[] = {
    "Approved", "Experimental", "NotApproved", "AsIs",      "Expired", "NotForPublicRelease", "Confidential", "Final",
    "Sold",     "Departmental", "ForComment",  "TopSecret", "Draft",   "ForPublicRelease"};

// Everything a request carries, checked before the file is opened.
struct Spec {
    std::string kind;
    std::vector<std::vector<float>> quads;
    std::vector<std::vector<fz_point>> strokes;
    std::vector<fz_point> points;
    fz_point point{};
    fz_rect rect = fz_empty_rect;
    std::optional<pdfcore::Rgb> color, fill;
    pdfcore::Rgb textColor{0, 0, 0};
    float width = 1, opacity = 1, size = 12;
    std::string author, contents, stamp, file;
};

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
    if (r.x1 - r.x0 < 1 || r.y1 - r.y0 < 1) fail(code::badRequest, "“rect” must be at least 1 × 1 points.");
    return r;
}

Spec readSpec(const Args& a) {
    Spec s;
    s.kind = a.string("kind");
    if (!kKinds.count(s.kind)) fail(code::badRequest, quote(s.kind) + " is not a kind of comment.");
    s.author = a.optString("author").value_or("");
    s.contents = a.optString("contents").value_or("");
    s.width = rangeArg(a, "width", 1, 0, 100, true);
    s.opacity = rangeArg(a, "opacity", 1, 0, 1, false);
    const std::string& k = s.kind;
    if (k == "highlight" || k == "underline" || k == "strikeout" || k == "squiggly") {
        const json& quads = a.array("quads");
        if (quads.empty()) fail(code::badRequest, "“quads” must hold at least one quadrilateral.");
        for (const json& q : quads) {
            if (!q.is_array() || q.size() != 8) fail(code::badRequest, "Each of “quads” must be eight numbers.");
            std::vector<float> v;
            for (const json& n : q) {
                auto f = Args::toFiniteNumber(n);
                if (!f) fail(code::badRequest, "Each of “quads” must be eight numbers.");
                v.push_back((float)*f);
            }
            s.quads.push_back(v);
        }
        s.color =
            a.optHex("color").value_or(k == "highlight" ? pdfcore::Rgb{1, 0.82f, 0} : pdfcore::Rgb{0.9f, 0.1f, 0.1f});
    } else if (k == "ink") {
        const json& strokes = a.array("strokes");
        if (strokes.empty()) fail(code::badRequest, "“strokes” must hold at least one stroke.");
        for (const json& st : strokes) {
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
    } else if (k == "note" || k == "file") {
        s.point = a.point("point");
        if (k == "note")
            s.color = a.optHex("color").value_or(pdfcore::Rgb{1, 0.82f, 0});
        else
            s.file = a.pathIn("file");
    } else if (k == "rect" || k == "ellipse") {
        s.rect = checkedRect(a);
        s.color = a.optHex("color").value_or(pdfcore::Rgb{0, 0, 0});
        s.fill = a.optHex("fill");
    } else if (k == "line" || k == "arrow") {
        const json& pts = a.array("points");
        if (pts.size() != 2) fail(code::badRequest, "“points” must be two points.");
        for (const json& p : pts) {
            auto pt = Args::toPoint(p);
            if (!pt) fail(code::badRequest, "“points” must be two points.");
            s.points.push_back(*pt);
        }
        s.color = a.optHex("color").value_or(pdfcore::Rgb{0, 0, 0});
    } else if (k == "stamp") {
        s.rect = checkedRect(a);
        s.stamp = a.string("stamp");
        bool known = false;
        for (const char* n : kStamps) known = known || s.stamp == n;
        if (!known) fail(code::badRequest, quote(s.stamp) + " is not a stamp.");
    } else if (k == "freetext") {
        s.rect = checkedRect(a);
        s.size = rangeArg(a, "size", 12, 1, 500, false);
        s.textColor = a.optHex("text_color").value_or(pdfcore::Rgb{0, 0, 0});
        s.fill = a.optHex("fill");
    }
    return s;
}

void putNumber(fz_context* ctx, pdf_obj* d, pdf_obj* key, float v) {
    call(ctx, [&] { pdf_dict_put_real(ctx, d, key, v); });
}

void putBorderWidth(fz_context* ctx, pdf_obj* d, float w) {
    call(ctx, [&] {
        pdf_obj* bs = pdf_dict_put_dict(ctx, d, PDF_NAME(BS), 2);
        pdf_dict_put_real(ctx, bs, PDF_NAME(W), w);
        pdf_dict_put(ctx, bs, PDF_NAME(S), PDF_NAME(S));
    });
}

fz_rect bounds(const std::vector<fz_point>& pts) {
    fz_rect r = fz_empty_rect;
    for (fz_point p : pts) r = fz_include_point_in_rect(r, p);
    return r;
}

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
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = (char)std::tolower((unsigned char)c);
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

pdf_obj* embedFile(fz_context* ctx, pdf_document* doc, const std::string& path, const std::string& mime) {
    std::string name = fileNameOf(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    int64_t mtime = st.st_mtime;
    pdfcore::Buffer data(ctx, call(ctx, [&] { return fz_read_file(ctx, path.c_str()); }));
    return call(
        ctx, [&] { return pdf_add_embedded_file(ctx, doc, name.c_str(), mime.c_str(), data.get(), mtime, mtime, 1); });
}

void stampCommon(fz_context* ctx, pdf_obj* obj, pdf_obj* pageObj, const std::string& author) {
    std::string now = pdfDateNow();
    putText(ctx, obj, PDF_NAME(T), author);
    call(ctx, [&] {
        pdf_dict_put_text_string(ctx, obj, PDF_NAME(M), now.c_str());
        pdf_dict_put_text_string(ctx, obj, PDF_NAME(CreationDate), now.c_str());
        pdf_dict_put(ctx, obj, PDF_NAME(P), pageObj);
    });
    std::string uuid = newUuid();
    call(ctx, [&] { pdf_dict_puts_drop(ctx, obj, "NM", pdf_new_text_string(ctx, uuid.c_str())); });
}

namespace {

json addAnnot(Request& req) {
    Spec s = readSpec(req.args);
    std::string dst = req.args.dst();
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    pdf_document* doc = src.get();
    int pageNo = req.args.page("page", src.pages);

    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, pageNo); }));
    pdf_obj* pageObj = page->obj;
    enum pdf_annot_type type = kKinds.at(s.kind);
    PdfAnnot annot(ctx, call(ctx, [&] { return pdf_create_annot(ctx, page.get(), type); }));
    pdf_obj* obj = call(ctx, [&] { return pdf_annot_obj(ctx, annot.get()); });
    int xref = call(ctx, [&] { return pdf_to_num(ctx, obj); });

    stampCommon(ctx, obj, pageObj, s.author);
    call(ctx, [&] {
        pdf_dict_put_int(ctx, obj, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
        pdf_dict_del(ctx, obj, PDF_NAME(Popup));
    });
    if (!s.contents.empty() || s.kind == "freetext" || s.kind == "note")
        putText(ctx, obj, PDF_NAME(Contents), s.contents);
    putColor(ctx, obj, PDF_NAME(C), s.color);
    if (s.opacity < 1)
        putNumber(ctx, obj, PDF_NAME(CA), s.opacity);
    else
        call(ctx, [&] { pdf_dict_del(ctx, obj, PDF_NAME(CA)); });

    bool synthesise = true;
    const std::string& k = s.kind;
    if (!s.quads.empty()) {
        fz_rect r = fz_empty_rect;
        pdf_obj* qp =
            call(ctx, [&] { return pdf_dict_put_array(ctx, obj, PDF_NAME(QuadPoints), (int)s.quads.size() * 8); });
        for (const auto& q : s.quads) {
            call(ctx, [&] {
                for (float v : q) pdf_array_push_real(ctx, qp, v);
            });
            for (int i = 0; i < 8; i += 2) r = fz_include_point_in_rect(r, fz_make_point(q[i], q[i + 1]));
        }
        call(ctx, [&] { pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), r); });
    } else if (k == "ink") {
        fz_rect r = fz_empty_rect;
        pdf_obj* ink =
            call(ctx, [&] { return pdf_dict_put_array(ctx, obj, PDF_NAME(InkList), (int)s.strokes.size()); });
        for (const auto& st : s.strokes) {
            call(ctx, [&] {
                pdf_obj* a = pdf_array_push_array(ctx, ink, (int)st.size() * 2);
                for (fz_point p : st) {
                    pdf_array_push_real(ctx, a, p.x);
                    pdf_array_push_real(ctx, a, p.y);
                }
            });
            r = fz_union_rect(r, bounds(st));
        }
        putBorderWidth(ctx, obj, s.width);
        call(ctx, [&] { pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), grown(r, s.width)); });
    } else if (k == "note") {
        fz_rect r = fz_make_rect(s.point.x, s.point.y - 20, s.point.x + 20, s.point.y);
        call(ctx, [&] {
            pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), r);
            pdf_dict_put_name(ctx, obj, PDF_NAME(Name), "Note");
            pdf_dict_put_bool(ctx, obj, PDF_NAME(Open), 0);
        });
    } else if (k == "rect" || k == "ellipse") {
        putColor(ctx, obj, PDF_NAME(IC), s.fill);
        putBorderWidth(ctx, obj, s.width);
        call(ctx, [&] { pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), s.rect); });
    } else if (k == "line" || k == "arrow") {
        call(ctx, [&] {
            pdf_obj* l = pdf_dict_put_array(ctx, obj, PDF_NAME(L), 4);
            for (fz_point p : s.points) {
                pdf_array_push_real(ctx, l, p.x);
                pdf_array_push_real(ctx, l, p.y);
            }
            pdf_dict_del(ctx, obj, PDF_NAME(LE));
        });
        if (k == "arrow") {
            call(ctx, [&] {
                pdf_obj* le = pdf_dict_put_array(ctx, obj, PDF_NAME(LE), 2);
                pdf_array_push(ctx, le, PDF_NAME(None));
                pdf_array_push(ctx, le, PDF_NAME(ClosedArrow));
            });
        }
        putBorderWidth(ctx, obj, s.width);
        fz_rect r = grown(bounds(s.points), 3 * s.width);
        call(ctx, [&] { pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), r); });
    } else if (k == "stamp") {
        call(ctx, [&] {
            pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), s.rect);
            pdf_dict_put_name(ctx, obj, PDF_NAME(Name), s.stamp.c_str());
            pdf_dict_puts_drop(ctx, obj, "OrvikStamp", PDF_TRUE);
        });
    } else if (k == "file") {
        std::string name = fileNameOf(s.file);
        pdf_obj* fs = embedFile(ctx, doc, s.file, mimeFor(name));
        fz_rect r = fz_make_rect(s.point.x, s.point.y - 20, s.point.x + 20, s.point.y);
        call(ctx, [&] {
            pdf_dict_put_drop(ctx, obj, PDF_NAME(FS), fs);
            pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), r);
            pdf_dict_put_name(ctx, obj, PDF_NAME(Name), "PushPin");
        });
        putText(ctx, obj, PDF_NAME(Contents), name);
    } else if (k == "freetext") {
        char da[96];
        std::snprintf(da, sizeof da, "/Helv %g Tf %.3g %.3g %.3g rg", s.size, s.textColor[0], s.textColor[1],
                      s.textColor[2]);
        call(ctx, [&] {
            pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), s.rect);
            pdf_dict_put_text_string(ctx, obj, PDF_NAME(DA), da);
        });
        putColor(ctx, obj, PDF_NAME(C), s.fill);
        putBorderWidth(ctx, obj, 0);
        TextBox box;
        box.text = s.contents;
        box.size = s.size;
        box.color = s.textColor;
        box.fill = s.fill;
        box.rotation = pageRotation(ctx, pageObj);
        putTextAppearance(ctx, doc, obj, box);
        synthesise = false;
    }
    int rotation = pageRotation(ctx, pageObj);
    if (synthesise && k == "stamp" && rotation) {
        // MuPDF lays the stamp out along the page's x axis; on a turned page it is laid out in
        // the reader's orientation (width and height swapped) and turned back by its /Matrix.
        fz_rect r = s.rect;
        bool sideways = rotation == 90 || rotation == 270;
        fz_rect laid = sideways ? fz_make_rect(r.x0, r.y0, r.x0 + (r.y1 - r.y0), r.y0 + (r.x1 - r.x0)) : r;
        call(ctx, [&] { pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), laid); });
        regenerate(ctx, annot.get());
        call(ctx, [&] {
            pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), r);
            pdf_obj* n = pdf_dict_getp(ctx, obj, "AP/N");
            fz_matrix m = fz_concat(pdf_dict_get_matrix(ctx, n, PDF_NAME(Matrix)), fz_rotate((float)rotation));
            pdf_dict_put_matrix(ctx, n, PDF_NAME(Matrix), m);
        });
    } else if (synthesise) {
        regenerate(ctx, annot.get());
    }
    annot.reset();
    page.reset();
    writeEdit(req, doc, src, dst, src.pages);
    return {{"xref", xref}};
}

OVPDF_COMMAND(wire::cmd::annotsAdd, addAnnot);

}  // namespace
}  // namespace ovpdf::annots
