// What one edit costs: a paragraph edit, a comment and one page's rotation, each writing its version
// file, against a durable copy of the same file (copy, then flush it to disk), the least any new
// version costs. Run on the manuals installed on this machine (packed ones unpacked first) and on
// the 100 MB generated file. Goals: at most 2 times the copy, and a version at most 5 % larger
// than its source.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The three largest manuals under /usr/share/doc, unpacked when they are shipped gzip'd.
std::vector<std::string> installedManuals() {
    struct Found {
        std::string path;
        std::uintmax_t size;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        bool packed = name.size() > 7 && name.compare(name.size() - 7, 7, ".pdf.gz") == 0;
        bool plain = name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0;
        if ((!packed && !plain) || !it->is_regular_file(ec)) continue;
        // A packed manual is about a third of its size.
        found.push_back({it->path().string(), it->file_size(ec) * (packed ? 3 : 1)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.size > b.size; });
    std::vector<std::string> out;
    for (const Found& f : found) {
        if (out.size() == 3) break;
        if (f.path.size() < 3 || f.path.compare(f.path.size() - 3, 3, ".gz") != 0) {
            out.push_back(f.path);
            continue;
        }
        std::string name = fs::path(f.path).stem().string();  // "x.pdf"
        out.push_back(inputs::cached("manual-" + name, [&](const std::string& path) {
            std::system(("gzip -dc " + quoted(f.path) + " > " + quoted(path)).c_str());
        }));
    }
    return out;
}

// The first paragraph of ordinary text from the middle of the document on.
json findParagraph(Bench& b, const std::string& in, int pages, int* page) {
    for (int p = pages / 2; p < pages && p < pages / 2 + 20; ++p) {
        json reply;
        std::string error;
        if (!b.engine().request(wire::cmd::textParagraphs, {{"src", in}, {"page", p}}, &error, &reply)) continue;
        for (const json& para : reply["result"]["paragraphs"])
            if (!para["scanned"].get<bool>() && para.value("text", "").size() > 20) {
                *page = p;
                return para;
            }
    }
    return nullptr;
}

void editRows(Bench& b, const std::string& label, const std::string& in) {
    json info;
    std::string error;
    if (!b.engine().request(wire::cmd::docInfo, {{"src", in}}, &error, &info)) {
        Row row("edits, " + label);
        row.notes = "cannot open: " + error;
        b.add(std::move(row));
        return;
    }
    const int pages = int(info["result"]["pages"].size());
    const long long size = fileSize(in);
    const std::string out = b.outDir() + "/version-engine.pdf";
    const std::string copy = b.outDir() + "/version-copy.pdf";
    PeerRun durableCopy =
        timePeer({"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", in, copy}, b.runs(), copy, "cp + sync (durable copy)");
    int page = 0;
    json para = findParagraph(b, in, pages, &page);
    struct Case {
        std::string scenario;
        wire::Command cmd;
        json args;
    };
    std::vector<Case> cases;
    if (!para.is_null())
        cases.push_back({"text.edit, one paragraph",
                         wire::cmd::textEdit,
                         {{"page", page}, {"para", para}, {"text", "A paragraph written again in other words."}}});
    cases.push_back({"annots.add, one comment",
                     wire::cmd::annotsAdd,
                     {{"page", pages / 2},
                      {"kind", "freetext"},
                      {"rect", {100, 300, 300, 360}},
                      {"contents", "Checked"},
                      {"size", 12}}});
    cases.push_back({"pages.rotate, one page", wire::cmd::pagesRotate, {{"pages", {pages / 2}}, {"angle", 90}}});
    for (const Case& c : cases) {
        json args = c.args;
        args["src"] = in;
        args["dst"] = out;
        Row row(c.scenario + ", " + label);
        row.engine = b.engine().time(c.cmd, args, b.runs());
        row.engineBytes = fileSize(out);
        row.peer = durableCopy;
        char note[200];
        std::snprintf(note, sizeof note,
                      "source %lld KiB, %d pages; version %+.1f %% of the source (goals: ratio <= 2, <= +5 %%)",
                      size >> 10, pages, 100.0 * double(row.engineBytes - size) / double(size));
        row.notes = note;
        b.add(std::move(row));
    }
}

OVBENCH_ROWS("versions", [](Bench& b) {
    for (const std::string& manual : installedManuals()) editRows(b, fs::path(manual).filename().string(), manual);
    editRows(b, "100 MB generated", inputs::mixedPdf(500, 5, 260, 0));
});

}  // namespace
}  // namespace bench
