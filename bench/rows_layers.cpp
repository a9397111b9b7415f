// Page-layer queries of the overlay ("annots.list", "links.list", "forms.list") on a 500-page
// file with comments, links and fields on every page, against a `mutool show` of the same
// page's annotation objects (one process per read, which is what a command-line engine pays).
#include "bench.h"
#include "fixtures/raw_pdf.h"

namespace bench {
namespace {

// The cached file name and the row texts that mention 500 or 11 are written by hand, so changing
// the layout or this count means changing them too.
constexpr int kPages = 500;

struct LayerFile {
    std::string path;
    std::vector<std::vector<int>> annots;  // object numbers per page
};

// Builds the document in memory on each run, even when the file is cached, because the object
// numbers come from add(). Those numbers fit the cached file as long as the build order and seed
// stay the same; a change here needs a new name in the cached() call.
LayerFile layerFile() {
    LayerFile f;
    f.annots.resize(kPages);
    // Object numbers are fixed by the generator, so they are recomputed the same way each run.
    fixtures::RawPdf pdf;
    std::string fields;
    inputs::Rng rng(11);
    for (int p = 0; p < kPages; ++p) {
        std::vector<int>& nums = f.annots[p];
        for (int i = 0; i < 6; ++i) {
            // x lies in 50 to 449 and y in 50 to 649, so the rectangle ends at 529 and 679 at
            // most. x is drawn before y, and that order is part of the repeatable content.
            float x = 50 + rng.below(400), y = 50 + rng.below(600);
            const char* types[] = {"Square", "Circle", "Highlight", "Text", "FreeText", "Ink"};
            nums.push_back(pdf.add("<< /Type /Annot /Subtype /" + std::string(types[i]) + " /Rect [" +
                                   std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 80) + " " +
                                   std::to_string(y + 30) + "] /C [1 0 0] /T (Bench) /Contents (Comment " +
                                   std::to_string(i) + ") /M (D:20240101000000Z) >>"));
        }
        for (int i = 0; i < 2; ++i)
            nums.push_back(pdf.add("<< /Type /Annot /Subtype /Link /Rect [72 " + std::to_string(100 + 40 * i) +
                                   " 200 " + std::to_string(120 + 40 * i) +
                                   "] /A << /S /URI /URI (https://example.com/" + std::to_string(p) + ") >> >>"));
        for (int i = 0; i < 3; ++i) {
            // The name joins page and index, such as f12_0, which keeps field names distinct
            // across the document. A widget is listed twice: among the page's annotations and in
            // the form's field list.
            int w = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(p) + "_" +
                            std::to_string(i) + ") /DA (/Helv 10 Tf 0 g) /Rect [300 " + std::to_string(100 + 40 * i) +
                            " 500 " + std::to_string(120 + 40 * i) + "] >>");
            nums.push_back(w);
            fields += fixtures::RawPdf::ref(w) + " ";
        }
        std::string list;
        for (int n : nums) list += fixtures::RawPdf::ref(n) + " ";
        pdf.addPage("BT /F1 12 Tf 72 720 Td (Page " + std::to_string(p + 1) + ") Tj ET", "/Annots [" + list + "]");
    }
    // Has to follow the loop, since the field list is complete just after the last page.
    pdf.catalog("/AcroForm << /Fields [" + fields + "] /DA (/Helv 0 Tf 0 g) >>");
    f.path = inputs::cached("layers-500-v1.pdf", [&](const std::string& path) { pdf.save(path); });
    return f;
}

void layers(Bench& b) {
    LayerFile f = layerFile();
    // Single queries are short, so at least 200 are made even when fewer runs are requested.
    const int queries = std::max(200, b.runs());
    // Seeded once and shared by the three commands: the page sequence continues from one command
    // to the next, differs between them, and repeats on the next bench run.
    inputs::Rng rng(5);
    const wire::Command commands[] = {wire::cmd::annotsList, wire::cmd::linksList, wire::cmd::formsList};
    // The engine reads random pages, while the peer reads the 11 objects of this one page in each
    // run.
    int probe = kPages / 2;
    std::vector<std::string> peer = {"mutool", "show", f.path};
    for (int n : f.annots[probe]) peer.push_back(std::to_string(n));
    for (const wire::Command& cmd : commands) {
        Row row(std::string(cmd.name) + ", random page of " + std::to_string(kPages));
        row.engine = timeRuns(queries, [&](std::string* error) {
            return b.engine().request(cmd, {{"src", f.path}, {"page", rng.below(kPages)}}, error);
        });
        // Checking first leaves the peer absent when mutool is missing; timePeer alone would
        // record a failed one.
        if (havePeer("mutool")) row.peer = timePeer(peer, std::max(20, b.runs()), {}, "mutool show <page's annots>");
        row.notes = std::to_string(queries) + " queries; 11 annotations per page";
        b.add(std::move(row));
    }
    Row all("annots.list, whole document of " + std::to_string(kPages) + " pages");
    all.engine = b.engine().time(wire::cmd::annotsList, {{"src", f.path}}, b.runs());
    // One process gets all the object numbers: 500 pages with 11 each make 5,500 arguments after
    // the three fixed ones.
    std::vector<std::string> every = {"mutool", "show", f.path};
    for (const auto& page : f.annots)
        for (int n : page) every.push_back(std::to_string(n));
    if (havePeer("mutool")) all.peer = timePeer(every, b.runs(), {}, "mutool show <all annots>");
    b.add(std::move(all));
}

// Small edits on a large file: the whole file is rewritten and verified, as every version is.
void edits(Bench& b) {
    std::string in = inputs::mixedPdf(100, 7);
    std::string out = b.outDir() + "/layers-edit.pdf";
    struct Edit {
        wire::Command cmd;
        json args;
    } rows[] = {
        {wire::cmd::annotsAdd,
         {{"page", 3}, {"kind", "rect"}, {"rect", {100, 100, 300, 200}}, {"color", "#FF0000"}, {"width", 2}}},
        {wire::cmd::linksAdd, {{"page", 3}, {"rect", {100, 100, 300, 120}}, {"uri", "https://example.com"}}},
        {wire::cmd::formsAdd, {{"page", 3}, {"type", "text"}, {"rect", {100, 300, 300, 330}}}},
    };
    std::string peerOut = b.outDir() + "/layers-edit-mutool.pdf";
    // Each edit starts from the same unchanged input and writes to the same output path, so edits
    // do not build on each other. The size must be read before the next edit replaces the file.
    for (const Edit& e : rows) {
        // The table entries hold just what differs between commands; the paths go into a copy
        // because the entry is const here.
        json args = e.args;
        args["src"] = in;
        args["dst"] = out;
        Row row(std::string(e.cmd.name) + ", 100 pages text + pictures");
        row.engine = b.engine().time(e.cmd, args, b.runs());
        row.engineBytes = fileSize(out);
        // The peer makes no edit. It rewrites the same input, which gives a yardstick for the
        // rewriting part of the engine's time.
        if (havePeer("mutool"))
            row.peer = timePeer({"mutool", "clean", in, peerOut}, b.runs(), peerOut, "mutool clean (rewrite only)");
        row.notes = "input " + std::to_string(fileSize(in) >> 20) + " MiB; engine also verifies";
        b.add(std::move(row));
    }
}

// layers() runs first; if it throws, edits() is skipped and main reports the area as failed.
OVBENCH_ROWS("layers", [](Bench& b) {
    layers(b);
    edits(b);
});

}  // namespace
}  // namespace bench
