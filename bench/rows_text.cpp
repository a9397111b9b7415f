// What set text adds to a file: a text box comment and "text.add" against the 30 KB goal for
// Latin text (fonts embedded as subsets), and the invisible text layer of "ocr.apply" against its
// 3 KB-per-page goal. No command-line peer sets text, so the notes give each figure against its
// goal.
#include <cstdio>

#include "bench.h"

namespace bench {
namespace {

// Times the engine's text-writing commands on generated PDFs and reports what each output gained
// in bytes or cost in time. Each function prepares an input, sends the command through the bench's
// engine, then reads the size of the output and adds a row whose notes hold the figures. The size
// has to be read after the timed runs, because those runs write the file. Inputs are never used as
// outputs, so every run starts from the same unedited source.
std::string kib(long long bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f KiB", double(bytes) / 1024);
    return buf;
}

// The text.add cases share this style and differ only in font, so size, colour and alignment do
// not account for differences between their figures.
json style(const std::string& font) {
    return {{"font", font}, {"size", 12}, {"color", "#000000"}, {"bold", false}, {"italic", false}, {"align", "left"}};
}

void addedBytes(Bench& b) {
    std::string in = inputs::textPdf(1, 11);
    // Every case starts from this one input and is compared with this size, so additions never
    // pile up from case to case.
    long long base = fileSize(in);
    struct Case {
        std::string name;
        wire::Command cmd;
        json args;
    } cases[] = {
        {"annots.add rect comment (reference)",
         wire::cmd::annotsAdd,
         {{"page", 0},
          {"kind", "rect"},
          {"rect", {100, 500, 300, 540}},
          {"color", "#000000"},
          {"fill", nullptr},
          {"width", 1},
          {"opacity", 1},
          {"author", "bench"}}},
        {"annots.add text box \"Hello world\"",
         wire::cmd::annotsAdd,
         {{"page", 0},
          {"kind", "freetext"},
          {"rect", {100, 500, 300, 540}},
          {"contents", "Hello world"},
          {"size", 12},
          {"text_color", "#000000"},
          {"fill", nullptr},
          {"author", "bench"}}},
        {"text.add \"Hello world\" (Liberation Sans)",
         wire::cmd::textAdd,
         {{"page", 0}, {"rect", {100, 500, 300, 540}}, {"text", "Hello world"}, {"style", style("Liberation Sans")}}},
        {"text.add a Latin paragraph (Liberation Serif)",
         wire::cmd::textAdd,
         {{"page", 0},
          {"rect", {72, 300, 540, 500}},
          {"text",
           "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! 0123456789 "
           "(ABCDEFGHIJKLMNOPQRSTUVWXYZ) abcdefghijklmnopqrstuvwxyz, \"quotes\" & more; 50% off?"},
          {"style", style("Liberation Serif")}}},
        {"text.add Arabic \"مرحبا بكم\" (Noto Naskh Arabic)",
         wire::cmd::textAdd,
         {{"page", 0}, {"rect", {100, 500, 300, 540}}, {"text", "مرحبا بكم"}, {"style", style("Noto Naskh Arabic")}}},
    };
    int n = 0;
    for (auto& c : cases) {
        std::string out = b.outDir() + "/text-added-" + std::to_string(n++) + ".pdf";
        c.args["src"] = in;
        c.args["dst"] = out;
        Row row(c.name + ", bytes added to a 1-page file");
        row.engine = b.engine().time(c.cmd, c.args, b.runs());
        row.engineBytes = fileSize(out);
        // The first case sets no text, so its figure shows what a bare comment costs and helps in
        // reading the text box's figure.
        long long added = row.engineBytes - base;
        // The percentage is a whole number with the fraction dropped: 4,000 bytes added give
        // 400,000 / 30,720 = 13%, shown beside "3.9 KiB".
        row.notes = "added " + kib(added) + " = " + std::to_string(added * 100 / (30 * 1024)) + "% of the 30 KiB goal";
        b.add(std::move(row));
    }
}

void ocrLayer(Bench& b) {
    const int pages = 100, lines = 40;
    std::string in = inputs::textPdf(pages, 12);
    json results = json::array();
    for (int p = 0; p < pages; ++p) {
        json ls = json::array();
        for (int l = 0; l < lines; ++l) {
            // Baselines step down 18 from 750, so the last line (l = 39) sits at 750 - 702 = 48,
            // still above the page's bottom edge. The box runs from y - 2.5 to y + 11.5, which
            // agrees with the height of 14 given below.
            float y = 750 - 18 * float(l);
            ls.push_back({{"text", "Recognised line " + std::to_string(l) + " of page " + std::to_string(p + 1) +
                                       " with some ordinary words in it"},
                          {"bbox", {50, y - 2.5, 550, y + 11.5}},
                          {"angle", 0},
                          {"width", 500},
                          {"height", 14},
                          {"origin", {50, y}}});
        }
        // "page" counts from 0 while the line's text counts from 1, so entry 0 holds the lines
        // that say "page 1".
        results.push_back({{"page", p}, {"lines", ls}});
    }
    std::string out = b.outDir() + "/ocr-layer.pdf";
    Row row("ocr.apply, 100 pages x 40 lines");
    row.engine = b.engine().time(wire::cmd::ocrApply, {{"src", in}, {"dst", out}, {"results", results}}, b.runs());
    row.engineBytes = fileSize(out);
    // The input has text of its own, so its size is taken off first; the division then drops any
    // remainder.
    long long perPage = (row.engineBytes - fileSize(in)) / pages;
    char buf[160];
    // A ratio under 1 meets its goal. A median of 400 ms is 4.00 ms a page, ratio 0.80; 2,500
    // bytes a page print as 2.4 KiB, ratio 0.81.
    std::snprintf(buf, sizeof buf, "%.2f ms and %s added per page (goals 5 ms, 3 KiB: ratios %.2f, %.2f)",
                  row.engine.median() / pages, kib(perPage).c_str(), row.engine.median() / pages / 5,
                  double(perPage) / 3072);
    row.notes = buf;
    b.add(std::move(row));
}

// One paragraph changed in a file of about 100 MiB: the engine finds the paragraph again, edits the
// page's content and writes and verifies the whole file, against a rewrite of the same file (the
// least any editor that saves a whole new file does). Goal: at most 1.5 times the peer.
void editInLargeFile(Bench& b) {
    std::string in = inputs::mixedPdf(380, 13);
    json reply;
    std::string error;
    // Stays null when the request fails or when the page has only scanned paragraphs; the test
    // below then adds a row with a note and no timing.
    json para;
    // Page numbers in requests count from 0, so 190 is the page that the note below calls 191.
    if (b.engine().request(wire::cmd::textParagraphs, {{"src", in}, {"page", 190}}, &error, &reply))
        for (const json& p : reply["result"]["paragraphs"])
            if (!p["scanned"].get<bool>()) {
                para = p;
                break;
            }
    Row row("text.edit, one paragraph of a ~100 MiB file");
    if (para.is_null()) {
        row.notes = "no paragraph found on page 191: " + error;
        b.add(std::move(row));
        return;
    }
    std::string out = b.outDir() + "/text-edit-large.pdf";
    // The paragraph is looked up once, outside the timing. It fits every run because each one
    // reads the unedited input and writes elsewhere.
    row.engine = b.engine().time(
        wire::cmd::textEdit, {{"src", in}, {"dst", out}, {"page", 190}, {"para", para}, {"text", "Goodbye"}}, b.runs());
    row.engineBytes = fileSize(out);
    std::string peerOut = b.outDir() + "/text-edit-large-mutool.pdf";
    // Without mutool the row is still added, with the engine's figures alone.
    if (havePeer("mutool"))
        row.peer = timePeer({"mutool", "clean", in, peerOut}, b.runs(), peerOut, "mutool clean (rewrite only)");
    // The shift by 20 gives whole MiB, rounded down: 104,000,000 bytes show as 99.
    row.notes = "input " + std::to_string(fileSize(in) >> 20) + " MiB; engine also verifies; goal ratio <= 1.5";
    b.add(std::move(row));
}

OVBENCH_ROWS("text", [](Bench& b) {
    addedBytes(b);
    ocrLayer(b);
    editInLargeFile(b);
});

}  // namespace
}  // namespace bench
