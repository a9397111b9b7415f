// Page operations, exports and combining pictures, each against the command-line tool people use
// for the same job, on the same generated input.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "bench.h"
#include "fixtures/input_fixtures.h"
#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using pdfcore::call;

// 500 pages of text and a 260x260 noise picture each: about 100 MB.
std::string bigPdf() {
    return inputs::mixedPdf(500, 5, 260, 0);
}

// Leaves an existing, empty folder behind, whether or not it was there before. The error_code
// overloads keep a failure from throwing, and it goes unreported.
void emptyFolder(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
}

// Adds up the entries directly inside the folder, without descending into subfolders. A folder
// that cannot be opened counts as 0 bytes.
long long folderBytes(const std::string& dir) {
    long long total = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) total += (long long)e.file_size(ec);
    return total;
}

void pageRows(Bench& b) {
    std::string in = bigPdf();
    std::string out = b.outDir() + "/pages-engine.pdf", peerOut = b.outDir() + "/pages-qpdf.pdf";
    // One operation with both ways to run it: the engine's command and arguments, and the peer's
    // full command line. The source and destination are missing from args because they are the
    // same for each case and are filled in by the loop below.
    struct Case {
        const char* scenario;
        wire::Command cmd;
        json args;
        std::vector<std::string> peer;
        const char* shown;
    };
    // The engine counts pages from 0 and qpdf from 1. These lists hold 0 to 9 and 10 to 19, which
    // are qpdf's pages 1-10 and 11-20, so the delete case has qpdf keep "1-10,21-z". In the move
    // case the target 500 equals the page count, the position after the last page.
    json firstTen = json::array(), tenMore = json::array();
    for (int i = 0; i < 10; ++i) {
        firstTen.push_back(i);
        tenMore.push_back(10 + i);
    }
    const Case cases[] = {
        {"pages.rotate, 5 of 500 pages, 100 MB",
         wire::cmd::pagesRotate,
         {{"pages", {0, 1, 2, 3, 4}}, {"angle", 90}},
         {"qpdf", "--rotate=+90:1-5", in, peerOut},
         "qpdf --rotate"},
        {"pages.delete, 10 of 500 pages, 100 MB",
         wire::cmd::pagesDelete,
         {{"pages", tenMore}},
         {"qpdf", in, "--pages", ".", "1-10,21-z", "--", peerOut},
         "qpdf --pages (without 11-20)"},
        {"pages.move, 10 pages to the end of 500, 100 MB",
         wire::cmd::pagesMove,
         {{"pages", firstTen}, {"to", 500}},
         {"qpdf", in, "--pages", ".", "11-z,1-10", "--", peerOut},
         "qpdf --pages (reordered)"},
    };
    for (const Case& c : cases) {
        // The cases are const, so the paths are added to a copy.
        json args = c.args;
        args["src"] = in;
        args["dst"] = out;
        Row row(c.scenario);
        row.engine = b.engine().time(c.cmd, args, b.runs());
        row.engineBytes = fileSize(out);
        if (havePeer("qpdf")) row.peer = timePeer(c.peer, b.runs(), peerOut, c.shown);
        b.add(std::move(row));
    }
}

void exportRows(Bench& b) {
    std::string in = inputs::mixedPdf(30, 6, 300, 0);
    std::string dir = b.outDir() + "/pictures-engine", peerDir = b.outDir() + "/pictures-peer";
    json args = {{"src", in}, {"base", "page"}, {"out_dir", dir}, {"fmt", "png"}, {"dpi", 200}};
    // The callback empties the folder, so pictures left by an earlier bench run are not counted by
    // folderBytes() below.
    Stats engine = b.engine().time(wire::cmd::exportImages, args, b.runs(), [&] { emptyFolder(dir); });
    long long engineBytes = folderBytes(dir);
    struct Peer {
        std::vector<std::string> argv;
        const char* program;
        const char* shown;
    };
    const Peer peers[] = {
        {{"pdftoppm", "-r", "200", "-png", in, peerDir + "/page"}, "pdftoppm", "pdftoppm -r 200 -png"},
        {{"mutool", "draw", "-q", "-r", "200", "-o", peerDir + "/page%d.png", in},
         "mutool",
         "mutool draw -r 200 -o %d.png"},
    };
    for (const Peer& p : peers) {
        Row row("export.images, 30 pages text + pictures, 200 dpi PNG");
        row.engine = engine;
        row.engineBytes = engineBytes;
        if (havePeer(p.program)) {
            // Both peers write into this folder under different name patterns (page-01.png against
            // page1.png), so without emptying it the second peer's total would include the first
            // one's pictures.
            emptyFolder(peerDir);
            // The output is many files rather than one, so no output path is passed and the size
            // is set from the folder afterwards.
            row.peer = timePeer(p.argv, b.runs(), "", p.shown);
            row.peer->outBytes = folderBytes(peerDir);
        }
        b.add(std::move(row));
    }

    std::string text = inputs::textPdf(1000, 7);
    std::string out = b.outDir() + "/text-engine.txt", peerOut = b.outDir() + "/text-pdftotext.txt";
    Row row("export.text, 1000 pages of text");
    row.engine = b.engine().time(wire::cmd::exportText, {{"src", text}, {"out", out}}, b.runs());
    row.engineBytes = fileSize(out);
    if (havePeer("pdftotext")) row.peer = timePeer({"pdftotext", text, peerOut}, b.runs(), peerOut, "pdftotext");
    b.add(std::move(row));
}

// The page ranges a split by top-level bookmarks makes: from each item's page to the page before the
// next one's, the pages before the first item going with the first.
std::vector<std::pair<int, int>> bookmarkRanges(const std::string& path) {
    std::vector<std::pair<int, int>> ranges;
    fz_context* ctx = pdfcore::ctx();
    try {
        pdfcore::FzDocument doc(ctx, call(ctx, [&] { return fz_open_document(ctx, path.c_str()); }));
        int pages = call(ctx, [&] { return fz_count_pages(ctx, doc.get()); });
        pdfcore::Outline outline(ctx, call(ctx, [&] { return fz_load_outline(ctx, doc.get()); }));
        std::vector<int> firsts;
        // Following only next, and never down, keeps the walk on the top-level items.
        for (fz_outline* o = outline.get(); o; o = o->next) {
            // Items without a target and links that leave the document mark no page to split at.
            if (!o->uri || call(ctx, [&] { return fz_is_external_link(ctx, o->uri); })) continue;
            fz_location loc = o->page;
            int page = call(ctx, [&] { return fz_page_number_from_location(ctx, doc.get(), loc); });
            if (page >= 0 && page < pages) firsts.push_back(page);
        }
        // Bookmarks need not be in page order; the ranges below are built from neighbours and need
        // ascending pages.
        std::stable_sort(firsts.begin(), firsts.end());
        for (size_t k = 0; k < firsts.size(); ++k) {
            // With 30 pages and firsts 3, 10, 10, 20, the first range starts at 0 and ends at 9.
            // The first 10 would give 10 to 9 and is dropped, then come 10 to 19 and 20 to 29. Two
            // bookmarks on one page thus do not produce an empty part.
            int first = k == 0 ? 0 : firsts[k];
            int last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : pages - 1;
            if (last >= first) ranges.emplace_back(first, last);
        }
    } catch (const pdfcore::Error&) {
        // A document that fails partway yields no ranges at all, and splitRows() then leaves out
        // its row.
        ranges.clear();
    }
    return ranges;
}

// A long manual split at its chapters; the peer writes as many parts of the same size.
void splitRows(Bench& b) {
    const int pages = 1221, chapters = 56;
    std::string in = inputs::outlinedPdf(pages, chapters, 9);
    std::string dir = b.outDir() + "/split-engine", peerDir = b.outDir() + "/split-qpdf";
    Row row("pages.split by 56 bookmarks, 1221 pages of text");
    row.engine =
        b.engine().time(wire::cmd::pagesSplit, {{"src", in}, {"outdir", dir}, {"base", "part"}, {"bookmarks", true}},
                        b.runs(), [&] { emptyFolder(dir); });
    row.engineBytes = folderBytes(dir);
    if (havePeer("qpdf")) {
        // Rounded up so that qpdf makes no more parts than there are chapters: (1221 + 55) / 56 =
        // 22 pages a part, and 1221 pages at 22 each make 56 parts.
        std::string every = std::to_string((pages + chapters - 1) / chapters);
        emptyFolder(peerDir);
        row.peer = timePeer({"qpdf", "--split-pages=" + every, in, peerDir + "/part.pdf"}, b.runs(), "",
                            "qpdf --split-pages=" + every);
        row.peer->outBytes = folderBytes(peerDir);
    }
    b.add(std::move(row));

    // A real manual split at its top-level bookmarks; the peer writes the same page ranges, one
    // qpdf run a part (what splitting at chosen places takes with it).
    std::string real = inputs::largestInstalledPdf();
    std::vector<std::pair<int, int>> ranges = real.empty() ? std::vector<std::pair<int, int>>{} : bookmarkRanges(real);
    // With fewer than two ranges there is nothing to split.
    if (ranges.size() >= 2) {
        std::string realDir = b.outDir() + "/split-real-engine", realPeer = b.outDir() + "/split-real-qpdf";
        Row r("pages.split by " + std::to_string(ranges.size()) + " bookmarks, largest installed manual");
        r.engine = b.engine().time(wire::cmd::pagesSplit,
                                   {{"src", real}, {"outdir", realDir}, {"base", "part"}, {"bookmarks", true}},
                                   b.runs(), [&] { emptyFolder(realDir); });
        r.engineBytes = folderBytes(realDir);
        if (havePeer("qpdf")) {
            // After "sh -c script" the next argument becomes $0 and the one after it $1, so f is
            // the manual and d the output folder. Passing the paths this way, in quotes, lets them
            // contain spaces. With set -e a failing qpdf run ends the script, instead of being
            // hidden by a later run that succeeds.
            std::string script = "set -e; f=\"$0\"; d=\"$1\"";
            // The ranges count from 0 and include both ends, hence the + 1 on each: 0 to 9 becomes
            // "1-10", written to part-0.pdf. All runs sit in one script, so the peer's time covers
            // the whole split.
            for (size_t k = 0; k < ranges.size(); ++k)
                script += "; qpdf \"$f\" --pages . " + std::to_string(ranges[k].first + 1) + "-" +
                          std::to_string(ranges[k].second + 1) + " -- \"$d/part-" + std::to_string(k) + ".pdf\"";
            emptyFolder(realPeer);
            r.peer = timePeer({"sh", "-c", script, real, realPeer}, b.runs(), "", "qpdf --pages, one run a part");
            r.peer->outBytes = folderBytes(realPeer);
        }
        r.notes = real + ", " + std::to_string(fileSize(real) >> 10) + " KiB";
        b.add(std::move(r));
    }
}

void createRows(Bench& b) {
    std::vector<std::string> jpegs;
    long long jpegBytes = 0;
    // The width grows by 8 pixels a picture, from 1200 to 1592, so no two pictures have the same
    // dimensions.
    for (int i = 0; i < 50; ++i) {
        std::string name = "photo-" + std::to_string(i) + "-v1.jpg";
        std::string path =
            inputs::cached(name, [&](const std::string& p) { fixtures::writeJpeg(p, 1200 + 8 * i, 900); });
        jpegs.push_back(path);
        jpegBytes += fileSize(path);
    }
    std::string out = b.outDir() + "/combined-engine.pdf", peerOut = b.outDir() + "/combined-img2pdf.pdf";
    Row row("create.from_files, 50 JPEGs");
    row.engine =
        b.engine().time(wire::cmd::createFromFiles, {{"files", jpegs}, {"out", out}, {"bookmarks", false}}, b.runs());
    row.engineBytes = fileSize(out);
    // What the PDF holds beyond the JPEG files themselves, averaged over the 50 pages: 51,200
    // extra bytes would read as 1024 B a page.
    long long overhead = row.engineBytes - jpegBytes;
    row.notes = "JPEGs " + std::to_string(jpegBytes) + " B; engine adds " + std::to_string(overhead / 50) +
                " B a page (goal <= 2048)";
    if (havePeer("img2pdf")) {
        std::vector<std::string> argv = {"img2pdf", "-o", peerOut};
        // The pictures follow the options in the same order in which the engine receives them.
        argv.insert(argv.end(), jpegs.begin(), jpegs.end());
        row.peer = timePeer(argv, b.runs(), peerOut, "img2pdf");
    }
    b.add(std::move(row));
}

OVBENCH_ROWS("pages", pageRows);
OVBENCH_ROWS("split", splitRows);
OVBENCH_ROWS("export", exportRows);
OVBENCH_ROWS("create", createRows);

}  // namespace
}  // namespace bench
