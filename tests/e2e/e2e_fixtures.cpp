#include "e2e/e2e_fixtures.h"

#include <stdexcept>

#include "fixtures/content_fixtures.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/video_fixtures.h"
#include "fixtures/view_fixtures.h"
#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"

namespace e2e {

void writeReport(const std::string& path) {
    fixtures::ContentDoc doc;
    fixtures::XObjectSpec picture;
    picture.name = "Im1";
    picture.width = 64;
    picture.height = 48;
    doc.xobjects.push_back(picture);
    doc.pages.push_back("BT /F2 22 Tf 72 720 Td (Harbour Report) Tj ET\n" +
                        fixtures::textContent({"The harbour office counted more ships this spring than in",
                                               "any season since the new quay opened, and the pilots asked",
                                               "for a second launch before the autumn storms."},
                                              72, 680) +
                        fixtures::textContent({"Freight rates fell slightly while passenger numbers rose,",
                                               "so the board will review the timetable at its next meeting."},
                                              72, 610) +
                        "q 0.8 0.1 0.1 rg 400 420 120 80 re f Q\n"
                        "q 120 0 0 90 72 420 cm /Im1 Do Q\n");
    doc.pages.push_back(fixtures::textContent({"Appendix: tide tables for the outer channel are kept",
                                               "by the pilots and posted in the office every week."}));
    doc.pages.push_back(fixtures::textContent(
        {"Contacts: the harbour master answers on channel twelve.", "Timetable: https://harbour.example/timetable"}));
    fixtures::writeContentPdf(path, doc);
}

void writeScan(const std::string& path, const std::string& scratchDir) {
    const std::string page = scratchDir + "/scan-source.pdf";
    fixtures::PdfBuilder source;
    source.addPage(
        {612, 792, 0, 0, 0, std::nullopt,
         fixtures::textContent({"INVOICE NUMBER 2041", "", "Total due 380 dollars", "", "Paid in full"}, 72, 680, 26)});
    source.save(page);
    int status = 0;
    fixtures::runCommand("pdftoppm -r 150 -gray -png -singlefile " + fixtures::shellQuote(page) + " " +
                             fixtures::shellQuote(scratchDir + "/scan-source"),
                         &status);
    if (status != 0) throw std::runtime_error("pdftoppm could not draw the scan");
    const std::string png = scratchDir + "/scan-source.png";

    fz_context* ctx = pdfcore::ctx();
    pdfcore::PdfDocument doc(ctx, pdfcore::call(ctx, [&] { return pdf_create_document(ctx); }));
    pdfcore::Image image(ctx, pdfcore::call(ctx, [&] { return fz_new_image_from_file(ctx, png.c_str()); }));
    pdfcore::call(ctx, [&] {
        pdf_obj* resources = pdf_new_dict(ctx, doc.get(), 1);
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts_drop(ctx, xobjects, "Im0", pdf_add_image(ctx, doc.get(), image.get()));
        const char content[] = "q 612 0 0 792 0 0 cm /Im0 Do Q\n";
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)content, sizeof content - 1);
        pdf_obj* pageObj = pdf_add_page(ctx, doc.get(), fz_make_rect(0, 0, 612, 792), 0, resources, buf);
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, resources);
        pdf_insert_page(ctx, doc.get(), -1, pageObj);
        pdf_drop_obj(ctx, pageObj);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        pdf_save_document(ctx, doc.get(), path.c_str(), &opts);
    });
}

bool writeFixture(const std::string& recipe, const std::string& path, const std::string& scratchDir) {
    if (recipe == "report") {
        writeReport(path);
    } else if (recipe == "form") {
        fixtures::writeFormPdf(path);
    } else if (recipe == "scan") {
        writeScan(path, scratchDir);
    } else if (recipe == "png") {
        fixtures::writePng(path, 320, 240);
    } else if (recipe == "video") {
        // Two seconds of ten frames a second, a new colour every frame.
        std::vector<uint32_t> colours;
        for (uint32_t i = 0; i < 20; ++i) colours.push_back(0x102030u * (i + 1));
        fixtures::writeColourVideo(path, 160, 120, 10, colours);
    } else if (recipe == "locked") {
        fixtures::writeLockedPdf(fixtures::lockedFixture(fixtures::Lock::Aes256OwnerOnly), path);
    } else if (recipe == "docx") {
        fixtures::writeDocx(path, "Minutes of the harbour board\nThe new launch was approved.");
    } else {
        return false;
    }
    return true;
}

}  // namespace e2e
