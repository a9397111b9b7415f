// The objects layer of the overlay ("objects.list") on a dense 500-page file, against
// `mutool draw -F stext` of one page (one process per read, which is what a command-line engine
// pays; stext is the peer's nearest walk of a page's content).
#include "bench.h"
#include "fixtures/raw_pdf.h"

namespace bench {
namespace {

constexpr int kPages = 500;

// Each page: 300 filled or stroked paths in nested q…Q with clips, 40 text lines and 20 text
// objects in shifting colours, like a dense technical drawing with labels.
std::string densePdf() {
    return inputs::cached("objects-dense-500-v1.pdf", [](const std::string& path) {
        fixtures::RawPdf pdf;
        inputs::Rng rng(23);
        for (int p = 0; p < kPages; ++p) {
            std::string c;
            for (int i = 0; i < 300; ++i) {
                int x = 20 + rng.below(540), y = 20 + rng.below(720), w = 5 + rng.below(60), h = 5 + rng.below(40);
                std::string rect = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                   std::to_string(h) + " re ";
                if (i % 10 == 0) c += "q 10 10 592 772 re W n ";
                c += "q " + std::to_string(rng.below(100) / 100.0) + " 0.2 0.6 rg " + rect + (i % 3 ? "f" : "S") +
                     " Q\n";
                if (i % 10 == 9) c += "Q\n";
            }
            c += "BT /F1 9 Tf 40 760 Td 11 TL\n";
            for (int i = 0; i < 40; ++i)
                c += "(Label " + std::to_string(p) + "." + std::to_string(i) + " dense drawing text) Tj T*\n";
            c += "ET\n";
            for (int i = 0; i < 20; ++i)
                c += "BT " + std::to_string(i / 20.0) + " 0 0 rg /F1 7 Tf " + std::to_string(300 + rng.below(250)) +
                     " " + std::to_string(40 + rng.below(700)) + " Td (note " + std::to_string(i) + ") Tj ET\n";
            pdf.addPage(c);
        }
        pdf.save(path);
    });
}

void objectsLayer(Bench& b) {
    std::string file = densePdf();
    const int queries = std::max(200, b.runs());
    inputs::Rng rng(29);
    Row row("objects.list, random page of " + std::to_string(kPages) + " dense pages");
    row.engine = timeRuns(queries, [&](std::string* error) {
        return b.engine().request(wire::cmd::objectsList, {{"src", file}, {"page", rng.below(kPages)}}, error);
    });
    if (havePeer("mutool"))
        row.peer = timePeer({"mutool", "draw", "-F", "stext", "-o", "/dev/null", file, std::to_string(kPages / 2)},
                            std::max(20, b.runs()), {}, "mutool draw -F stext <page>");
    row.notes = std::to_string(queries) + " queries; 360 objects per page";
    b.add(std::move(row));
}

OVBENCH_ROWS("objects", objectsLayer);

}  // namespace
}  // namespace bench
