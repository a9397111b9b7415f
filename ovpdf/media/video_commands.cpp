// "media.add_video" and "media.extract_video": videos embedded as Screen annotations with a
// rendition action, shown by other viewers through a poster appearance.
#include <sys/stat.h>
#include <wire/commands.h>

#include <cstdio>

#include "annots/annot_dict.h"
#include "annots/annot_ops.h"
#include "annots/annot_records.h"
#include "annots/appearance.h"
#include "content/ops.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "pdfio/pdf_values.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/checked_file.h"
#include "runtime/log.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf::media {
namespace {

// The generic type is replaced so that the media clip's /CT names a video type.
std::string videoMime(const std::string& name) {
    std::string m = annots::mimeFor(name);
    return m == "application/octet-stream" ? "video/mp4" : m;
}

// Poster (contained and centred on a dark ground) or a play sign, set upright on rotated pages.
void putPosterAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot, int rotation, pdf_obj* image, int iw,
                         int ih) {
    // Drawing happens in an upright box, with the sides swapped for quarter turns: a 200 × 100
    // rectangle on a page rotated by 90 is drawn as 100 × 200. The matrix then turns it. No shift
    // is needed, because a viewer fits the transformed box into /Rect.
    fz_rect r = annots::rawRect(ctx, annot);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (rotation == 90 || rotation == 270) std::swap(w, h);
    std::string ops =
        "q 0.12 0.12 0.12 rg 0 0 " + content::formatNumber(w) + " " + content::formatNumber(h) + " re f Q\n";
    pdfcore::PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 1); }));
    if (image && iw > 0 && ih > 0) {
        // The smaller ratio keeps the whole picture visible. A 1000 × 1000 image in a 400 × 200
        // box gets s = 0.2, is drawn 200 × 200 and starts at x = 100, y = 0. An image fills a unit
        // square, so dw and dh serve directly as the scale in cm.
        float s = std::min(w / iw, h / ih), dw = iw * s, dh = ih * s;
        ops += "q " + content::formatNumber(dw) + " 0 0 " + content::formatNumber(dh) + " " +
               content::formatNumber((w - dw) / 2) + " " + content::formatNumber((h - dh) / 2) + " cm /Poster Do Q\n";
        call(ctx, [&] {
            pdf_obj* xo = pdf_dict_put_dict(ctx, res.get(), PDF_NAME(XObject), 1);
            // The key must match the /Poster name used in the operators above.
            pdf_dict_puts(ctx, xo, "Poster", image);
        });
    } else {
        // A triangle pointing right, sized from the shorter side. For 200 × 100, d is 40 and the
        // corners are (88, 30), (88, 70) and (120, 50).
        float d = std::min(w, h) * 0.4f, cx = w / 2, cy = h / 2;
        ops += "1 g " + content::formatNumber(cx - d * 0.3f) + " " + content::formatNumber(cy - d / 2) + " m " +
               content::formatNumber(cx - d * 0.3f) + " " + content::formatNumber(cy + d / 2) + " l " +
               content::formatNumber(cx + d * 0.5f) + " " + content::formatNumber(cy) + " l f\n";
    }
    fz_matrix m = rotation ? fz_rotate((float)rotation) : fz_identity;
    annots::putAppearance(ctx, doc, annot, fz_make_rect(0, 0, w, h), m, res.get(), ops);
}

// Arguments and paths are checked before the page is opened. The poster, the embedded file and the
// annotation follow, and the page gets its reference to the annotation just before the write.
json addVideo(Request& req) {
    const Args& a = req.args;
    fz_rect rect = pdfcore::normalized(a.box("rect"));
    if (rect.x1 - rect.x0 < 1 || rect.y1 - rect.y0 < 1) fail(code::badRequest, "“rect” must be at least 1 × 1 points.");
    std::string video = a.pathIn("video");
    // The poster is optional: a path that cannot be read (missing, a folder, a pipe) only drops it,
    // but it is checked as every path is, so that nothing waits on a pipe or reads a shortened name.
    std::optional<std::string> poster;
    if (!a.optString("poster").value_or("").empty()) {
        try {
            poster = a.pathIn("poster");
        } catch (const Failure& f) {
            // Only an input/output failure drops the poster; a failure with any other code still
            // ends the request.
            if (f.code != code::io) throw;
            logLine(std::string("media.add_video: poster ignored: ") + f.what());
        }
    }
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    std::string name = fileNameOf(video);

    // A poster that is not a picture is dropped too.
    pdfcore::PdfObj image;
    int iw = 0, ih = 0;
    if (poster) {
        try {
            pdfcore::Image img(ctx, call(ctx, [&] { return fz_new_image_from_file(ctx, poster->c_str()); }));
            iw = img->w;
            ih = img->h;
            image = pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_image(ctx, doc, img.get()); }));
        } catch (const std::exception& e) {
            logLine(std::string("media.add_video: poster ignored: ") + e.what());
            // iw and ih may already be set when adding the image fails. The empty image is what
            // makes putPosterAppearance draw the play sign.
            image.reset();
        }
    }

    pdfcore::PdfObj fs(ctx, annots::embedFile(ctx, doc, video, videoMime(name)));
    // The annotation has to be an indirect object, because its own action points back to it
    // through /AN and the page lists it by reference.
    pdfcore::PdfObj annot(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 12); }));
    call(ctx, [&] {
        pdf_obj* d = annot.get();
        pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(Screen));
        pdf_dict_put_rect(ctx, d, PDF_NAME(Rect), rect);
        pdf_dict_put_int(ctx, d, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
    });
    pdf_obj* obj = annot.get();
    annots::stampCommon(ctx, obj, e.pageObj, name);
    std::string mime = videoMime(name);
    // The chain is action, media rendition (/R), media clip (/C), file specification (/D).
    // embeddedVideo takes the data of a Screen annotation from the clip's /D, so the two must stay
    // in step. An /OP of 0 asks the viewer to play.
    call(ctx, [&] {
        pdf_obj* action = pdf_dict_put_dict(ctx, obj, PDF_NAME(A), 6);
        pdf_dict_put(ctx, action, PDF_NAME(Type), PDF_NAME(Action));
        pdf_dict_put_name(ctx, action, PDF_NAME(S), "Rendition");
        pdf_dict_puts_drop(ctx, action, "OP", pdf_new_int(ctx, 0));
        pdf_dict_puts(ctx, action, "AN", obj);
        pdf_obj* rendition = pdf_dict_put_dict(ctx, action, PDF_NAME(R), 4);
        pdf_dict_put_name(ctx, rendition, PDF_NAME(Type), "Rendition");
        pdf_dict_put_name(ctx, rendition, PDF_NAME(S), "MR");
        pdf_obj* clip = pdf_dict_put_dict(ctx, rendition, PDF_NAME(C), 5);
        pdf_dict_put_name(ctx, clip, PDF_NAME(Type), "MediaClip");
        pdf_dict_put_name(ctx, clip, PDF_NAME(S), "MCD");
        pdf_dict_puts_drop(ctx, clip, "CT", pdf_new_string(ctx, mime.c_str(), mime.size()));
        pdf_dict_put(ctx, clip, PDF_NAME(D), fs.get());
        // TEMPACCESS lets a viewer write the clip to a temporary file in order to play it. The 10
        // is the length of that string.
        pdf_obj* perms = pdf_dict_put_dict(ctx, clip, PDF_NAME(P), 1);
        pdf_dict_puts_drop(ctx, perms, "TF", pdf_new_string(ctx, "TEMPACCESS", 10));
    });
    // The rendition is fetched again because its pointer was local to the call above. /N is a text
    // string, hence putText and not a plain byte string as for /CT.
    putText(ctx, call(ctx, [&] { return pdf_dict_get(ctx, pdf_dict_get(ctx, obj, PDF_NAME(A)), PDF_NAME(R)); }),
            PDF_NAME(N), name);
    // This must come after /Rect is written, since the appearance takes its size from the
    // annotation.
    putPosterAppearance(ctx, doc, obj, annots::pageRotation(ctx, e.pageObj), image.get(), iw, ih);
    call(ctx, [&] {
        pdf_obj* list = pdf_dict_get(ctx, e.pageObj, PDF_NAME(Annots));
        if (!pdf_is_array(ctx, list)) list = pdf_dict_put_array(ctx, e.pageObj, PDF_NAME(Annots), 1);
        pdf_array_push(ctx, list, obj);
    });
    int xref = call(ctx, [&] { return pdf_to_num(ctx, obj); });
    e.write();
    return {{"xref", xref}};
}

// A file specification of a video annotation that holds the data (/EF), or null.
pdf_obj* embeddedVideo(fz_context* ctx, pdf_obj* annot, const std::string& type, bool* external) {
    // Stays null for a type not handled below, which then counts as external.
    pdf_obj* fs = nullptr;
    if (type == "Screen") {
        pdf_obj* clip = annots::renditionClip(ctx, annot);
        fs = pdfcore::dictGet(ctx, clip, PDF_NAME(D));
    } else if (type == "Movie") {
        fs = call(ctx, [&] { return pdf_dict_get(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Movie)), PDF_NAME(F)); });
    } else if (type == "RichMedia") {
        fs = call(ctx, [&] {
            pdf_obj* assets = pdf_dict_gets(ctx, pdf_dict_gets(ctx, annot, "RichMediaContent"), "Assets");
            pdf_obj* names = pdf_dict_get(ctx, assets, PDF_NAME(Names));
            // /Names alternates name and value, so the file specifications sit at 1, 3, 5 and so
            // on. The first one with embedded data is taken.
            for (int i = 1; i < pdf_array_len(ctx, names); i += 2) {
                pdf_obj* f = pdf_array_get(ctx, names, i);
                if (pdf_dict_get(ctx, f, PDF_NAME(EF))) return f;
            }
            return (pdf_obj*)nullptr;
        });
    }
    // A specification that merely names a file has no /EF dictionary: it is reported as external
    // and null is returned.
    bool embedded =
        call(ctx, [&] { return pdf_is_dict(ctx, fs) && pdf_is_dict(ctx, pdf_dict_get(ctx, fs, PDF_NAME(EF))); });
    *external = !embedded;
    return embedded ? fs : nullptr;
}

// A plain file name: no folders, no control characters, never "." or "..".
std::string safeName(const std::string& raw) {
    // Both kinds of slash count as separators, since the name may come from another system.
    // “C:\clips\..intro.mp4” is cut to “..intro.mp4” and ends as “intro.mp4”.
    std::string base = raw;
    auto cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    std::string out;
    // The cast keeps bytes from 128 up, where char may be negative, so the parts of UTF-8 letters
    // pass the test.
    for (char c : base)
        if ((unsigned char)c >= 32 && c != 127 && c != ':') out += c;
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
    if (out.empty()) out = "video.mp4";
    // The end is kept rather than the beginning, so that the extension survives.
    if (out.size() > 200) out = out.substr(out.size() - 200);
    return out;
}

json extractVideo(Request& req) {
    const Args& a = req.args;
    int64_t xref = a.integer("xref");
    std::string outDir = a.dirOut("out_dir");
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    pdf_document* doc = src.get();
    int pageNo = a.page("page", src.pages);
    pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc, pageNo);
    auto found = annots::findAnnot(ctx, pageObj, xref);
    std::string type = found ? annots::subtypeOf(ctx, found->obj) : "";
    // An annotation for which videoName gives nothing gets the same answer as one that is not
    // found.
    auto name = found ? annots::videoName(ctx, found->obj, type) : std::nullopt;
    if (!name) fail(code::notFound, "The selected video no longer exists. Select it again.");
    bool external = false;
    pdf_obj* fs = embeddedVideo(ctx, found->obj, type, &external);
    if (!fs) fail(code::unsupported, "This video is not stored inside the PDF.");

    pdfcore::Buffer data(ctx, call(ctx, [&] { return pdf_load_embedded_file_contents(ctx, fs); }));
    unsigned char* bytes = nullptr;
    // bytes points into the buffer that data owns, so data has to live until the file is written.
    size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, data.get(), &bytes); });
    // The object number in front keeps two videos with the same file name apart: number 57 with
    // “clip.mp4” gives “57-clip.mp4”. The annotation's name is used when the specification has
    // none.
    std::string path = outDir + "/" + std::to_string(xref) + "-" +
                       safeName(annots::fileSpecName(ctx, fs).empty() ? *name : annots::fileSpecName(ctx, fs));
    struct stat st {};
    // A regular file of the same length at this path counts as already extracted, so a repeated
    // request returns it without writing.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size == len) return {{"path", path}};
    // The bytes go to the temporary path first and publish comes last, so a failed write ends
    // before anything is published.
    TempFile tmp(path);
    writeWholeFile(tmp.path(), path, bytes, len);
    tmp.publish(false);
    return {{"path", path}};
}

OVPDF_COMMAND(wire::cmd::mediaAddVideo, addVideo);
OVPDF_COMMAND(wire::cmd::mediaExtractVideo, extractVideo);

}  // namespace
}  // namespace ovpdf::media
