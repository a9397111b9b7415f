#include "images/picture.h"

#include <algorithm>

#include "pdfcore/error.h"
#include "protocol/failure.h"

using pdfcore::call;

namespace ovpdf::images {
namespace {

[[noreturn]] void notPicture(const std::string& path) {
    fail(code::badRequest, quote("file") + " (" + quote(fileNameOf(path)) + ") is not a picture that can be placed.");
}

// Whether JPEG data runs to its end marker. MuPDF decodes a JPEG cut short without complaint (the
// missing rows come out grey) and would store the cut data in the PDF as it is, so the ending is
// looked for: after the first scan's header the entropy-coded data holds no end marker (a 0xFF byte
// in it is followed by 0x00 or a restart marker), so the first one there ends the picture.
bool jpegComplete(const unsigned char* d, size_t n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 1 < n) {
        if (d[i] != 0xFF) return false;
        unsigned char m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xD9) return false;  // an end before any picture data
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 3 >= n) return false;
        size_t length = size_t(d[i + 2]) << 8 | d[i + 3];
        if (m == 0xDA) {
            for (size_t k = i + 2 + length; k + 1 < n; ++k)
                if (d[k] == 0xFF && d[k + 1] == 0xD9) return true;
            return false;
        }
        i += 2 + length;
    }
    return false;
}

// MuPDF's orientation matrices work in its own image space, whose first row is at y = 0; PDF image
// space has it at y = 1. Conjugating with that flip gives the same turn in PDF image space.
fz_matrix toPdfImageSpace(fz_matrix m) {
    const fz_matrix flip = fz_make_matrix(1, 0, 0, -1, 0, 1);
    return fz_concat(fz_concat(flip, m), flip);
}

}  // namespace

Picture loadPicture(fz_context* ctx, const std::string& path) {
    Picture p;
    pdfcore::Buffer data(ctx, call(ctx, [&] { return fz_read_file(ctx, path.c_str()); }));
    try {
        p.image = pdfcore::Image(ctx, call(ctx, [&] { return fz_new_image_from_buffer(ctx, data.get()); }));
        // Opening reads only the header: decode once, so a damaged body is refused here instead of
        // turning into a broken picture in the PDF.
        pdfcore::Pixmap pix(ctx, call(ctx, [&] {
                                return fz_get_pixmap_from_image(ctx, p.image.get(), nullptr, nullptr, nullptr, nullptr);
                            }));
    } catch (const pdfcore::Error& e) {
        if (e.isMemory() || e.isAbort()) throw;
        notPicture(path);
    }
    fz_image* img = p.image.get();
    if (img->w <= 0 || img->h <= 0) notPicture(path);
    unsigned char* bytes = nullptr;
    size_t length = fz_buffer_storage(ctx, data.get(), &bytes);
    fz_compressed_buffer* stored = fz_compressed_image_buffer(ctx, img);
    if (stored && stored->params.type == FZ_IMAGE_JPEG && !jpegComplete(bytes, length))
        fail(code::badRequest, quote("file") + " (" + quote(fileNameOf(path)) +
                                   ") is a JPEG picture that is cut short: part of the picture is missing.");
    p.width = float(img->w);
    p.height = float(img->h);
    // MuPDF's orientation codes 2, 4, 6 and 8 are quarter turns.
    int orientation = call(ctx, [&] { return (int)fz_image_orientation(ctx, img); });
    if (orientation == 2 || orientation == 4 || orientation == 6 || orientation == 8) std::swap(p.width, p.height);
    p.orientation = toPdfImageSpace(call(ctx, [&] { return fz_image_orientation_matrix(ctx, img); }));
    return p;
}

pdfcore::PdfObj addPicture(fz_context* ctx, pdf_document* doc, const Picture& picture) {
    return pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_image(ctx, doc, picture.image.get()); }));
}

fz_matrix fitPicture(fz_rect rect, float width, float height, int pageRotation, fz_matrix orientation) {
    bool quarter = pageRotation % 180 != 0;
    float boxW = rect.x1 - rect.x0, boxH = rect.y1 - rect.y0;
    if (quarter) std::swap(boxW, boxH);  // the box as it shows on screen
    float s = std::min(boxW / width, boxH / height);
    fz_matrix m = fz_concat(orientation, fz_scale(width * s, height * s));
    // Turned against the page's clockwise turn on screen.
    m = fz_concat(m, fz_rotate(float(pageRotation)));
    fz_rect placed = fz_transform_rect(fz_unit_rect, m);
    float cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
    return fz_concat(m, fz_translate(cx - (placed.x0 + placed.x1) / 2, cy - (placed.y0 + placed.y1) / 2));
}

}  // namespace ovpdf::images
