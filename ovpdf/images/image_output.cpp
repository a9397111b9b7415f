/*
 * Saves a PDF picture as a JPEG or PNG file. A plain JPEG stream is copied out as it is when a
 * JPEG is wanted; otherwise the picture is decoded to a pixmap, and the pixmap's channels and the
 * wanted format decide the route: coverage alone becomes a gray picture, a JPEG gets gray or RGB
 * samples, and a PNG gets RGB with the mask merged in as alpha. Every route fills the temporary
 * file first and publishes it last, so a failure on the way never reaches the publish step.
 */
#include "images/image_output.h"

#include <algorithm>
#include <stdexcept>

#include "images/codecs.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfio/checked_output.h"
#include "protocol/failure.h"
#include "runtime/checked_file.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

// pix: gray or RGB, no alpha. Encoded in memory by the picture codecs, then written through a
// checked file.
void writeJpeg(const fz_pixmap* pix, const std::string& path, const std::string& shown) {
    images::Raster r;
    r.w = pix->w, r.h = pix->h, r.n = pix->n;
    r.px.resize(r.stride() * size_t(r.h));
    // Copied row by row because the pixmap and the raster each have their own stride, and pixmap
    // rows may be padded.
    for (int y = 0; y < r.h; ++y)
        std::copy_n(pix->samples + size_t(y) * size_t(pix->stride), r.stride(), r.px.data() + size_t(y) * r.stride());
    std::string data;
    try {
        data = images::encodeJpeg(r, 92);
    } catch (const std::runtime_error& e) {
        throw Failure(code::internal, msg::internal, std::string("image file: ") + e.what());
    }
    // Stays outside the try block, so a write failure keeps its own error instead of being
    // reported as an encoding failure.
    writeWholeFile(path, shown, data.data(), data.size());
}

// A gray picture of an alpha-only pixmap: black where it covers, white where it does not.
fz_pixmap* stencilPicture(fz_context* ctx, const fz_pixmap* coverage) {
    fz_pixmap* gray = fz_new_pixmap(ctx, fz_device_gray(ctx), coverage->w, coverage->h, nullptr, 0);
    for (int y = 0; y < coverage->h; ++y) {
        const unsigned char* a = coverage->samples + size_t(y) * coverage->stride;
        unsigned char* g = gray->samples + size_t(y) * gray->stride;
        // Coverage is inverted: 255 gives 0 (black), 0 gives 255, and 200 gives 55. The gray
        // pixmap has no alpha, so x indexes its pixels directly.
        for (int x = 0; x < coverage->w; ++x) g[x] = (unsigned char)(255 - a[size_t(x) * coverage->n]);
    }
    return gray;
}

}  // namespace

bool isPlainJpeg(fz_context* ctx, pdf_obj* image) {
    return call(ctx, [&] {
        pdf_obj* filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
        // A one-entry filter array means the same as a bare name. With several filters the raw
        // stream is not JPEG data yet, so the null filter fails the next test.
        if (pdf_is_array(ctx, filter))
            filter = pdf_array_len(ctx, filter) == 1 ? pdf_array_get(ctx, filter, 0) : nullptr;
        if (!pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode))) return false;
        pdf_obj* cs = pdf_dict_get(ctx, image, PDF_NAME(ColorSpace));
        // Colour spaces written as arrays, such as ICC-based or indexed ones, fail this name test
        // and take the decoding route.
        if (!pdf_name_eq(ctx, cs, PDF_NAME(DeviceGray)) && !pdf_name_eq(ctx, cs, PDF_NAME(DeviceRGB))) return false;
        return !pdf_dict_get(ctx, image, PDF_NAME(Decode)) && !pdf_dict_get(ctx, image, PDF_NAME(SMask)) &&
               !pdf_dict_get(ctx, image, PDF_NAME(Mask));
    });
}

void writeImageFile(fz_context* ctx, pdf_document* doc, pdf_obj* image, const std::string& path, bool asJpeg) {
    TempFile tmp(path);
    if (asJpeg && isPlainJpeg(ctx, image)) {
        pdfcore::Buffer raw(ctx, call(ctx, [&] { return pdf_load_raw_stream(ctx, image); }));
        writeWholeFile(tmp.path(), path, raw->data, raw->len);
        tmp.publish(true);
        return;
    }
    pdfcore::Image img(ctx, call(ctx, [&] { return pdf_load_image(ctx, doc, image); }));
    pdfcore::Pixmap decoded(
        ctx, call(ctx, [&] { return fz_get_pixmap_from_image(ctx, img.get(), nullptr, nullptr, nullptr, nullptr); }));
    if (!decoded->colorspace) {
        // A stencil mask decodes to coverage alone, with no colour to convert: the picture is the
        // shape it paints, black on white.
        pdfcore::Pixmap shape(ctx, call(ctx, [&] { return stencilPicture(ctx, decoded.get()); }));
        if (asJpeg)
            writeJpeg(shape.get(), tmp.path(), path);
        else
            savePng(ctx, shape.get(), tmp.path(), path);
        tmp.publish(true);
        return;
    }
    // n counts the alpha channel too: gray with alpha has n = 2 and alpha = 1, leaving one colour
    // channel. PNG output takes RGB even for gray, because the merging loop below reads three
    // samples per pixel.
    fz_colorspace* target = asJpeg && decoded->n - decoded->alpha == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    pdfcore::Pixmap colour(ctx, call(ctx, [&] {
                               return fz_convert_pixmap(ctx, decoded.get(), target, nullptr, nullptr,
                                                        fz_default_color_params, 0);
                           }));
    // JPEG has no alpha channel, so the mask is not applied on this route.
    if (asJpeg) {
        writeJpeg(colour.get(), tmp.path(), path);
        tmp.publish(true);
        return;
    }
    fz_pixmap* out = colour.get();
    // Declared outside the block because out points into it until savePng has run.
    pdfcore::Pixmap withAlpha;
    if (img->mask) {
        // The soft mask becomes the alpha channel, sampled at each pixel's position.
        pdfcore::Pixmap mask(ctx, call(ctx, [&] {
                                 return fz_get_pixmap_from_image(ctx, img->mask, nullptr, nullptr, nullptr, nullptr);
                             }));
        int w = colour->w, h = colour->h;
        withAlpha =
            pdfcore::Pixmap(ctx, call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 1); }));
        for (int y = 0; y < h; ++y) {
            const unsigned char* src = colour->samples + size_t(y) * colour->stride;
            // The mask may differ in size from the picture, so the nearest earlier row is taken:
            // with h = 100 and a mask 50 high, row 99 reads mask row 49. Columns work the same
            // way.
            const unsigned char* m = mask->samples + size_t(y * mask->h / h) * mask->stride;
            unsigned char* dst = withAlpha->samples + size_t(y) * withAlpha->stride;
            // Adding 127 rounds the division to nearest: a sample of 150 at alpha 100 becomes 59,
            // where plain division would give 58.
            for (int x = 0; x < w; ++x) {
                int a = m[size_t(x * mask->w / w) * mask->n];
                // MuPDF keeps colour premultiplied by alpha; its PNG writer undoes that.
                for (int c = 0; c < 3; ++c) dst[x * 4 + c] = (unsigned char)((src[x * 3 + c] * a + 127) / 255);
                dst[x * 4 + 3] = (unsigned char)a;
            }
        }
        out = withAlpha.get();
    }
    savePng(ctx, out, tmp.path(), path);
    tmp.publish(true);
}

}  // namespace ovpdf
