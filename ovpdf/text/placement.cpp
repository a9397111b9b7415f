/*
 * Wraps set text in a form XObject and draws it on a page. The text.add command takes its line
 * width from shownWidth and its matrix from uprightPlacement, giving both the same box and
 * rotation. Both placeTextForm overloads end in the one for content ops, which builds the form,
 * registers it as a page resource and appends the operators that draw it.
 */
#include "text/placement.h"

#include "content/appender.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "text/pdf_text.h"

using pdfcore::call;

namespace ovpdf::text {

float shownWidth(fz_rect box, int rotation) {
    return rotation == 90 || rotation == 270 ? box.y1 - box.y0 : box.x1 - box.x0;
}

fz_matrix uprightPlacement(fz_rect box, int rotation) {
    fz_point corner;
    switch (rotation) {
        case 90:
            corner = fz_make_point(box.x0, box.y0);
            break;
        case 180:
            corner = fz_make_point(box.x1, box.y0);
            break;
        case 270:
            corner = fz_make_point(box.x1, box.y1);
            break;
        default:
            corner = fz_make_point(box.x0, box.y1);
    }
    // The turn comes before the shift, so the form's origin lands exactly on the corner. For x 100
    // to 300, y 50 to 80 and rotation 90, the origin goes to (100, 50), lines run up the page and
    // shownWidth gives 30.
    return fz_concat(fz_rotate(float(rotation)), fz_translate(corner.x, corner.y));
}

void placeTextForm(fz_context* ctx, pdf_document* doc, pdf_obj* page, const TextEmitter& text, fz_rect bbox,
                   fz_matrix placement) {
    pdfcore::PdfObj fonts(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 4); }));
    text.writeFonts(ctx, doc, fonts.get());
    placeTextForm(ctx, doc, page, text.content(), fonts.get(), bbox, placement);
}

void placeTextForm(fz_context* ctx, pdf_document* doc, pdf_obj* page, const std::string& ops, pdf_obj* fonts,
                   fz_rect bbox, fz_matrix placement) {
    pdfcore::PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 1); }));
    call(ctx, [&] { pdf_dict_put(ctx, res.get(), PDF_NAME(Font), fonts); });
    pdfcore::Buffer buf(ctx, call(ctx, [&] {
                            return fz_new_buffer_from_copied_data(
                                ctx, reinterpret_cast<const unsigned char*>(ops.data()), ops.size());
                        }));
    pdfcore::PdfObj form(ctx,
                         call(ctx, [&] { return pdf_new_xobject(ctx, doc, bbox, fz_identity, res.get(), buf.get()); }));
    call(ctx, [&] { pdf_dict_puts_drop(ctx, form.get(), "OrvikText", PDF_TRUE); });
    std::string name = content::addResource(ctx, doc, page, PDF_NAME(XObject), form.get());
    const fz_matrix& m = placement;
    // addResource has to run first, since it supplies the name drawn here. q and Q keep the matrix
    // from reaching later content.
    std::string place = "q\n" + textNumber(m.a) + " " + textNumber(m.b) + " " + textNumber(m.c) + " " +
                        textNumber(m.d) + " " + textNumber(m.e) + " " + textNumber(m.f) + " cm\n/" + name + " Do\nQ\n";
    content::appendContent(ctx, doc, page, place);
}

}  // namespace ovpdf::text
