// "optimize.save" with the standard (balanced) preset against the usual command-line optimisers, on
// a picture-heavy and a text-heavy document: output size and time, each as a ratio to the peer's.
#include <fixtures/optimize_fixtures.h>

#include "bench.h"

namespace bench {
namespace {

// Photographs of the kinds scanners and cameras leave in PDFs: JPEGs at 300 ppi and lossless
// pictures at 200 ppi, one per page.
std::string photosPdf(int pages) {
    // The page count is part of the file name, so sets of different lengths never share a cached
    // file.
    return inputs::cached("photos-" + std::to_string(pages) + "p-v1.pdf", [&](const std::string& path) {
        std::vector<fixtures::PictureSpec> pictures;
        for (int i = 0; i < pages; ++i) {
            if (i % 2 == 0)
                pictures.push_back({fixtures::PictureKind::JpegRgb, 2400, 1800, 8, 6, 92});
            else
                pictures.push_back({fixtures::PictureKind::FlateRgb, 1600, 1200, 8, 6, 92});
        }
        fixtures::writePicturesPdf(path, pictures);
    });
}

// Asks the engine for its preset list and picks out the settings of the preset with this id. The
// result is a null json when the request fails or no preset carries the id.
json presetSettings(Bench& b, const std::string& id) {
    json reply;
    std::string error;
    if (!b.engine().request(wire::cmd::optimizePresets, json::object(), &error, &reply)) return json();
    for (const json& p : reply["result"]["presets"])
        if (p["id"] == id) return p["settings"];
    return json();
}

// The standard preset against every peer; the lossless preset against qpdf's lossless rewrite.
void compare(Bench& b, const std::string& label, const std::string& in, const json& settings, bool lossless = false) {
    // The label and the lossless suffix together make the file names, so the standard and lossless
    // runs on the same document keep separate outputs.
    const std::string stem = b.outDir() + "/optimize-" + label + (lossless ? "-lossless" : "");
    std::string out = stem + "-engine.pdf";
    // The engine is timed once per document here, and the same figures go into the row of each
    // peer below.
    Stats engine =
        b.engine().time(wire::cmd::optimizeSave, {{"src", in}, {"dst", out}, {"settings", settings}}, b.runs());
    long long engineBytes = fileSize(out);
    // Sizes are cut down to whole KiB and the share to a whole percent: 4,000,000 bytes in and
    // 1,000,000 out read as 3906 KiB, 976 KiB and 25 %. An input of size 0 gives 0 % instead of a
    // division by zero.
    std::string inNote = "input " + std::to_string(fileSize(in) >> 10) + " KiB, engine " +
                         std::to_string(engineBytes >> 10) + " KiB (" +
                         std::to_string(fileSize(in) > 0 ? 100 * engineBytes / fileSize(in) : 0) + " % of input)";

    struct Peer {
        std::vector<std::string> argv;
        std::string shown;
    };
    // All peers of one call write to this one path, so a peer's output lasts only until the next
    // peer runs.
    std::string peerOut = stem + "-peer.pdf";
    std::vector<Peer> peers;
    // The qpdf entries are added without a havePeer() check, in both modes, so the list is never
    // empty and the engine's figures get at least one row.
    if (lossless)
        peers.push_back({{"qpdf", "--object-streams=generate", "--recompress-flate", in, peerOut},
                         "qpdf --object-streams=generate --recompress-flate"});
    if (!lossless && havePeer("gs"))
        peers.push_back({{"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                          "-sOutputFile=" + peerOut, in},
                         "gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook"});
    if (!lossless)
        peers.push_back({{"qpdf", "--object-streams=generate", "--recompress-flate", "--optimize-images", in, peerOut},
                         "qpdf --object-streams=generate --recompress-flate --optimize-images"});
    if (!lossless && havePeer("mutool"))
        peers.push_back({{"mutool", "clean", "-gggz", in, peerOut}, "mutool clean -gggz"});
    for (const Peer& p : peers) {
        Row row(std::string("optimize.save ") + (lossless ? "lossless, " : "standard, ") + label);
        row.engine = engine;
        row.engineBytes = engineBytes;
        row.peer = timePeer(p.argv, b.runs(), peerOut, p.shown);
        row.notes = inNote;
        b.add(std::move(row));
    }
}

OVBENCH_ROWS("optimize", [](Bench& b) {
    json settings = presetSettings(b, "standard");
    compare(b, "24 photo pages", photosPdf(24), settings);
    compare(b, "300 text pages", inputs::textPdf(300, 11), settings);
    std::string real = inputs::largestInstalledPdf();
    if (!real.empty()) compare(b, "largest installed PDF", real, settings);
    // The lossless comparison leaves out the photo pages and pairs the engine with qpdf alone.
    json lossless = presetSettings(b, "lossless");
    compare(b, "300 text pages", inputs::textPdf(300, 11), lossless, true);
    if (!real.empty()) compare(b, "largest installed PDF", real, lossless, true);
});

}  // namespace
}  // namespace bench
