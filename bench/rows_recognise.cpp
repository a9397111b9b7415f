// Recognise Text on scanned pages against ocrmypdf on the same file: 20 pages of known English
// text drawn at 300 dpi in grey and wrapped as a picture-only PDF (as a scanner's software makes
// one), read by the editor's readers (Tesseract on threads, through pdfcore's rendering) and
// written by the engine's "ocr.apply" in one edit. The row gives pages per minute, the share of the
// known words that pdftotext finds in each result, and the bytes each adds a page. Goal: at least
// the peer's pages per minute at an equal or better share of words, under 3 KiB added a page.
#include <QStringList>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "bench.h"
#include "fixtures/pdf_builder.h"
#include "pdfview/pdf_doc.h"
#include "tools/ocr.h"
#include "wire/commands.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr int kPages = 20;

// A page of plain English lines from a fixed vocabulary (the same text on every run).
std::vector<std::string> pageLines(int page) {
    static const char* words[] = {
        "harbour", "office",  "counted", "ships",  "spring",  "season",  "quay",   "pilots", "launch",  "autumn",
        "storms",  "freight", "rates",   "fell",   "while",   "numbers", "rose",   "board",  "review",  "timetable",
        "meeting", "tide",    "tables",  "outer",  "channel", "kept",    "posted", "every",  "week",    "master",
        "answers", "twelve",  "cargo",   "vessel", "anchor",  "north",   "south",  "east",   "west",    "morning",
        "evening", "weather", "report",  "engine", "crew",    "captain", "river",  "bridge", "station", "signal"};
    const int vocabulary = int(sizeof words / sizeof *words);
    uint64_t state = 0x9E3779B97F4A7C15ull * uint64_t(page + 1);
    std::vector<std::string> lines;
    for (int l = 0; l < 36; ++l) {
        std::string line;
        for (int w = 0; w < 9; ++w) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            if (!line.empty()) line += ' ';
            line += words[(state >> 33) % uint64_t(vocabulary)];
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The share of the known words (each counted as often as it was printed) found in the text.
double shareFound(const std::vector<std::string>& known, const std::string& text) {
    std::map<std::string, int> found;
    for (const std::string& w : wordsOf(text)) ++found[w];
    int hits = 0;
    for (const std::string& w : known) {
        auto it = found.find(w);
        if (it != found.end() && it->second > 0) {
            --it->second;
            ++hits;
        }
    }
    return known.empty() ? 0 : double(hits) / double(known.size());
}

// The scan, made once per data folder: the pages printed by our fixtures, drawn by pdftoppm and
// wrapped by img2pdf. Empty when a tool is missing (why in *error).
std::string scannedPdf(const std::string& dir, std::vector<std::string>* known, std::string* error) {
    for (int p = 0; p < kPages; ++p) {
        for (const std::string& line : pageLines(p)) {
            for (const std::string& w : wordsOf(line)) known->push_back(w);
        }
    }
    const std::string out = dir + "/scan-20-pages.pdf";
    if (fs::exists(out)) return out;
    const std::string work = dir + "/scan-20-pages.d";
    fs::create_directories(work);
    fixtures::PdfBuilder source;
    for (int p = 0; p < kPages; ++p)
        source.addPage({.cropBox = std::nullopt, .content = fixtures::textContent(pageLines(p), 60, 740, 11)});
    source.save(work + "/text.pdf");
    int status = 0;
    fixtures::runCommand("pdftoppm -r 300 -gray -png " + fixtures::shellQuote(work + "/text.pdf") + " " +
                             fixtures::shellQuote(work + "/page"),
                         &status);
    if (status != 0) {
        *error = "pdftoppm could not draw the pages";
        return {};
    }
    fixtures::runCommand("img2pdf --pagesize Letter -o " + fixtures::shellQuote(out + ".tmp") + " " +
                             fixtures::shellQuote(work) + "/page-*.png",
                         &status);
    if (status != 0) {
        *error = "img2pdf could not wrap the pages";
        return {};
    }
    fs::rename(out + ".tmp", out);
    fs::remove_all(work);
    return out;
}

std::string pdftotext(const std::string& path) {
    return fixtures::runCommand("pdftotext " + fixtures::shellQuote(path) + " - 2>/dev/null");
}

void recogniseRow(Bench& b) {
    Row row("Recognise Text, 20 scanned pages at 300 dpi (English)");
    std::vector<std::string> known;
    std::string error;
    const std::string in = scannedPdf(b.outDir(), &known, &error);
    if (in.empty()) {
        row.engine.failed = true;
        row.engine.error = error;
        b.add(std::move(row));
        return;
    }
    const std::string out = b.outDir() + "/scan-recognised.pdf";
    // Each run as the dialog does it: open the document, read every page on the readers, then one
    // "ocr.apply" edit that writes the text layer.
    const int runs = std::min(b.runs(), 3);
    row.engine = timeRuns(runs, [&](std::string* why) {
        orvik::PdfDoc::OpenResult opened = orvik::PdfDoc::open(QString::fromStdString(in));
        if (!opened.doc) {
            *why = "the scan does not open";
            return false;
        }
        std::vector<int> pages;
        for (int p = 0; p < opened.doc->pageCount(); ++p) pages.push_back(p);
        std::atomic<bool> cancel{false};
        const orvik::OcrPages read = orvik::readPages(*opened.doc, pages, {QStringLiteral("en-US")}, cancel);
        if (!read.problem.isEmpty()) {
            *why = read.problem.toStdString();
            return false;
        }
        json results = json::array();
        for (const orvik::OcrPage& p : read.pages) {
            if (!p.error.isEmpty()) {
                *why = p.error.toStdString();
                return false;
            }
            results.push_back({{"page", p.page}, {"lines", p.lines}});
        }
        return b.engine().request(wire::cmd::ocrApply, {{"src", in}, {"dst", out}, {"results", results}}, why);
    });
    row.engineBytes = fileSize(out);
    const double ours = row.engine.valid() ? shareFound(known, pdftotext(out)) : 0;

    const std::string peerOut = b.outDir() + "/scan-ocrmypdf.pdf";
    double theirs = -1;
    if (havePeer("ocrmypdf")) {
        // The peer at its fastest: no PDF/A conversion, no image optimisation, every core.
        row.peer = timePeer({"ocrmypdf", "-q", "-l", "eng", "--output-type", "pdf", "--optimize", "0", in, peerOut},
                            runs, peerOut, "ocrmypdf -l eng --output-type pdf --optimize 0");
        if (row.peer->stats.valid()) theirs = shareFound(known, pdftotext(peerOut));
    }
    const auto perMinute = [](const Stats& s) { return s.valid() ? kPages * 60000.0 / s.median() : 0; };
    const long long base = fileSize(in);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.1f pages/min, %.1f%% of %zu words read, %.2f KiB added a page",
                  perMinute(row.engine), ours * 100, known.size(), double(row.engineBytes - base) / kPages / 1024);
    row.notes = buf;
    if (row.peer && row.peer->stats.valid()) {
        std::snprintf(buf, sizeof buf,
                      "; ocrmypdf %.1f pages/min, %.1f%% of words, %.2f KiB a page; ratios: speed %.2f, words %.3f "
                      "(goals >= 1)",
                      perMinute(row.peer->stats), theirs * 100, double(row.peer->outBytes - base) / kPages / 1024,
                      perMinute(row.engine) / perMinute(row.peer->stats), theirs > 0 ? ours / theirs : 0.0);
        row.notes += buf;
    }
    b.add(std::move(row));
}

OVBENCH_ROWS("recognise", [](Bench& b) { recogniseRow(b); });

}  // namespace
}  // namespace bench
