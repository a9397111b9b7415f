// Engine start-up, "doc.save_final" and "doc.info".
#include "bench.h"

namespace bench {
namespace {

void startup(Bench& b) {
    std::string in = inputs::textPdf(1, 1);
    Row row("start-up to first reply (doc.info, 1 page)");
    // Uses timeStartup and not b.engine(), because the shared process may already be running and
    // would hide the start-up cost.
    row.engine = timeStartup(wire::cmd::docInfo, {{"src", in}}, b.runs());
    row.peer = timePeer({"qpdf", "--show-npages", in}, b.runs(), {}, "qpdf --show-npages");
    row.notes = "new process per run; peer: process start plus one answer";
    b.add(std::move(row));
}

void saveFinal(Bench& b) {
    // A version file as edits leave it: no object streams, some unreferenced objects.
    std::string in = inputs::mixedPdf(200, 2, 300, 2);
    std::string out = b.outDir() + "/save-final-engine.pdf";
    std::string peerOut = b.outDir() + "/save-final-qpdf.pdf";
    Row row("doc.save_final, 200 pages text + pictures");
    row.engine = b.engine().time(wire::cmd::docSaveFinal, {{"src", in}, {"dst", out}, {"password", ""}}, b.runs());
    // Read the size before the next measurement: the durable row below writes to the same two
    // output paths.
    row.engineBytes = fileSize(out);
    row.peer = timePeer({"qpdf", "--object-streams=generate", in, peerOut}, b.runs(), peerOut);
    // The shift divides by 1,048,576 and rounds down, so 2.9 MiB is shown as 2.
    row.notes = "input " + std::to_string(fileSize(in) >> 20) + " MiB; engine also verifies and fsyncs file and folder";
    b.add(std::move(row));

    // The same with the peer made as durable as the engine's save (its output flushed to disk).
    Row durable("doc.save_final, 200 pages text + pictures, peer also syncs");
    durable.engine = b.engine().time(wire::cmd::docSaveFinal, {{"src", in}, {"dst", out}}, b.runs());
    durable.engineBytes = fileSize(out);
    // After the script, sh takes the next words as $0 and $1, here the input and the output; the
    // quotes keep paths with spaces whole. timePeer looks up just "sh", so a missing qpdf appears
    // as exit status 127 and not as "not installed".
    durable.peer = timePeer({"sh", "-c", "qpdf --object-streams=generate \"$0\" \"$1\" && sync \"$1\"", in, peerOut},
                            b.runs(), peerOut, "qpdf --object-streams=generate + sync");
    b.add(std::move(durable));

    // A real manual from another producer: object streams already, thousands of small objects.
    if (std::string real = inputs::largestInstalledPdf(); !real.empty()) {
        // These rows depend on the machine: without a large enough manual the block is skipped and
        // the table has no such row.
        std::string realOut = b.outDir() + "/save-final-real-engine.pdf";
        std::string realPeer = b.outDir() + "/save-final-real-qpdf.pdf";
        Row r("doc.save_final, largest installed PDF");
        r.engine = b.engine().time(wire::cmd::docSaveFinal, {{"src", real}, {"dst", realOut}}, b.runs());
        r.engineBytes = fileSize(realOut);
        r.peer = timePeer({"qpdf", "--object-streams=generate", real, realPeer}, b.runs(), realPeer);
        r.notes = real + ", " + std::to_string(fileSize(real) >> 10) + " KiB; engine also verifies and fsyncs";
        b.add(std::move(r));
    }

    // info() asks for the same pages and seed, so both share one cached file.
    std::string text = inputs::textPdf(1000, 3);
    std::string textOut = b.outDir() + "/save-final-text-engine.pdf";
    std::string textPeer = b.outDir() + "/save-final-text-qpdf.pdf";
    Row t("doc.save_final, 1,000 text pages");
    t.engine = b.engine().time(wire::cmd::docSaveFinal, {{"src", text}, {"dst", textOut}}, b.runs());
    t.engineBytes = fileSize(textOut);
    t.peer = timePeer({"qpdf", "--object-streams=generate", text, textPeer}, b.runs(), textPeer);
    b.add(std::move(t));
}

void info(Bench& b) {
    std::string in = inputs::textPdf(1000, 3);
    Row row("doc.info latency, 1,000 pages (running engine)");
    // engine() constructs the driver before time() begins, so creating it is not part of the
    // latency even when this is its first use.
    row.engine = b.engine().time(wire::cmd::docInfo, {{"src", in}}, b.runs());
    // The name is given because the default would keep the options but lose their values: "pdfinfo
    // -f -l".
    row.peer = timePeer({"pdfinfo", "-f", "1", "-l", "1000", in}, b.runs(), {}, "pdfinfo -l 1000");
    row.notes = "peer prints every page size too";
    b.add(std::move(row));
}

// The macro defines a static bool whose initialiser registers the group before main looks at the
// list. Braces do not protect commas from the preprocessor, so a comma in this body must stand
// inside parentheses. An exception in one step skips the steps after it.
OVBENCH_ROWS("doc", [](Bench& b) {
    startup(b);
    saveFinal(b);
    info(b);
});

}  // namespace
}  // namespace bench
