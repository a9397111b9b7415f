/*
 * Makes the input files of the end-to-end cases from a recipe word. writeFixture matches the word
 * and hands the path to a writer: the report and the scan are composed here, while the rest come
 * from the fixtures helpers or, for a folder, the standard library. No state is kept between
 * calls, but a scan needs a scratch folder and the external tools pdftoppm and img2pdf. An unknown
 * word shows in the return value, whereas a failed tool throws.
 */
#include "e2e/e2e_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "fixtures/content_fixtures.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/video_fixtures.h"
#include "fixtures/view_fixtures.h"

namespace e2e {

void writeReport(const std::string& path) {
    fixtures::ContentDoc doc;
    fixtures::XObjectSpec picture;
    // This name must match the "/Im1 Do" in the page content below, or the picture is not drawn.
    picture.name = "Im1";
    picture.width = 64;
    picture.height = 48;
    doc.xobjects.push_back(picture);
    // The q and Q pairs keep the red fill and the picture's scaling from leaking into later
    // drawing. The cm matrix stretches the picture's unit square to 120 by 90 points at (72, 420),
    // the same 4:3 shape as its 64 by 48 pixels.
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

// A scanned page as a scanner's software makes one: the page drawn to a grey picture at 150 dpi,
// wrapped as a PDF of that picture alone by img2pdf (no text layer).
void writeScan(const std::string& path, const std::string& scratchDir) {
    // The intermediate files have fixed names, so path must not be scan-source.pdf in the scratch
    // folder: it would be deleted at the end.
    const std::string page = scratchDir + "/scan-source.pdf";
    fixtures::PdfBuilder source;
    // A Letter page, 612 by 792 points, which at 150 dpi becomes 1275 by 1650 pixels. The 26 sets
    // the text well above body size.
    source.addPage(
        {612, 792, 0, 0, 0, std::nullopt,
         fixtures::textContent({"INVOICE NUMBER 2041", "", "Total due 380 dollars", "", "Paid in full"}, 72, 680, 26)});
    source.save(page);
    int status = 0;
    // With -singlefile, pdftoppm adds no page number, so the picture is exactly scan-source.png,
    // the name that img2pdf is given next.
    fixtures::runCommand("pdftoppm -r 150 -gray -png -singlefile " + fixtures::shellQuote(page) + " " +
                             fixtures::shellQuote(scratchDir + "/scan-source"),
                         &status);
    // Stopping here keeps img2pdf from running on a picture that is missing. The scratch files
    // stay behind when either tool fails.
    if (status != 0) throw std::runtime_error("pdftoppm could not draw the scan");
    fixtures::runCommand("img2pdf --pagesize Letter -o " + fixtures::shellQuote(path) + " " +
                             fixtures::shellQuote(scratchDir + "/scan-source.png"),
                         &status);
    if (status != 0) throw std::runtime_error("img2pdf could not wrap the scan");
    // The cases pass their own folder as scratch, so without this the source, which does have a
    // text layer, would lie beside the scan.
    std::remove(page.c_str());
    std::remove((scratchDir + "/scan-source.png").c_str());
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
    } else if (recipe == "folder") {
        // A folder that already exists is accepted, and missing parents are made too.
        std::filesystem::create_directories(path);
    } else if (recipe == "jpeg") {
        fixtures::writeJpeg(path, 320, 240);
    } else if (recipe == "text") {
        fixtures::writeFile(path, "Notes from the pilots\nThe second launch arrives before the storms.\n");
    } else if (recipe == "video") {
        // Two seconds of ten frames a second, a new colour every frame.
        std::vector<uint32_t> colours;
        // Multiples of one value, so frames differ: the first is 0x102030, the second 0x204060.
        for (uint32_t i = 0; i < 20; ++i) colours.push_back(0x102030u * (i + 1));
        fixtures::writeColourVideo(path, 160, 120, 10, colours);
    } else if (recipe == "locked") {
        fixtures::writeLockedPdf(fixtures::lockedFixture(fixtures::Lock::Aes256OwnerOnly), path);
    } else if (recipe == "docx") {
        fixtures::writeDocx(path, "Minutes of the harbour board\nThe new launch was approved.");
    } else {
        // Nothing has been written at this point; the test stops the case and prints the recipe.
        return false;
    }
    return true;
}

}  // namespace e2e
