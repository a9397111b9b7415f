// What the check before a content rewrite's ok reply costs: each rewrite timed on the engine as it
// runs (check on) against the same engine with the check switched off
// (ORVIK_ENGINE_REWRITE_CHECK=off), so the ratio is the rewrite's time with the check over its time
// without; the goal is a check under 30 % of the rewrite's own time (a ratio under 1.30).
// The two engines take turns, run by run, and which goes first alternates, so a machine whose load
// changes during the row weighs on both alike; the notes give the median of the pairs' own ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench.h"

namespace bench {
namespace {

// The engine with the check switched off.
std::unique_ptr<EngineDriver> uncheckedEngine() {
    ::setenv("ORVIK_ENGINE_REWRITE_CHECK", "off", 1);
    auto engine = std::make_unique<EngineDriver>();
    ::unsetenv("ORVIK_ENGINE_REWRITE_CHECK");
    return engine;
}

// Rewrites measured in pairs, at least this many whatever --runs says: one rewrite takes a few
// milliseconds, and a busy machine spreads single runs by more than the check costs.
constexpr int kMinPairs = 21;

// Times cmd on both engines in alternating pairs: *on gets the checked engine's runs, *off the
// other's. Returns the median of the pairs' ratios (on / off), 0 when a run failed.
double timePairs(EngineDriver& checked, EngineDriver& unchecked, const wire::Command& cmd, const json& args, int pairs,
                 Stats* on, Stats* off) {
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        Stats a, b;
        if (i % 2 == 0) {
            a = checked.time(cmd, args, 1);
            b = unchecked.time(cmd, args, 1);
        } else {
            b = unchecked.time(cmd, args, 1);
            a = checked.time(cmd, args, 1);
        }
        if (!a.valid() || !b.valid()) {
            if (!a.valid()) *on = a;
            if (!b.valid()) *off = b;
            return 0;
        }
        on->ms.push_back(a.ms.front());
        off->ms.push_back(b.ms.front());
        ratios.push_back(a.ms.front() / b.ms.front());
    }
    Stats r;
    r.ms = ratios;
    return r.median();
}

// The first object of the kind on the page whose box is smaller than a quarter page, null when none.
json pickObject(Bench& b, const std::string& file, int page, const std::string& kind) {
    json reply;
    std::string error;
    if (!b.engine().request(wire::cmd::objectsList, {{"src", file}, {"page", page}}, &error, &reply)) return nullptr;
    for (const json& o : reply["result"]["objects"]) {
        const json& box = o["bbox"];
        double area = (double(box[2]) - double(box[0])) * (double(box[3]) - double(box[1]));
        if (o["kind"] == kind && area > 10 && area < 612.0 * 792 / 4)
            return {{"id", o["id"]}, {"kind", o["kind"]}, {"bbox", o["bbox"]}};
    }
    return nullptr;
}

// The page's first paragraph of more than one line, null when none.
json pickParagraph(Bench& b, const std::string& file, int page) {
    json reply;
    std::string error;
    if (!b.engine().request(wire::cmd::textParagraphs, {{"src", file}, {"page", page}}, &error, &reply)) return nullptr;
    for (const json& p : reply["result"]["paragraphs"])
        if (std::string(p["text"]).size() > 80) return p;
    return nullptr;
}

void checkCost(Bench& b) {
    struct Input {
        std::string name, file;
        int page;
    };
    std::vector<Input> inputs = {{"a page of text and a picture", inputs::mixedPdf(4, 41), 1}};
    if (std::string real = inputs::largestInstalledPdf(); !real.empty())
        inputs.push_back({"a page of the largest installed manual", real, 1});
    auto unchecked = uncheckedEngine();
    int n = 0;
    for (const Input& in : inputs) {
        struct Case {
            std::string name;
            wire::Command cmd;
            json args;
        };
        std::vector<Case> cases;
        for (const char* kind : {"image", "text", "path"})
            if (json o = pickObject(b, in.file, in.page, kind); !o.is_null()) {
                cases.push_back({std::string("objects.transform of one ") + kind,
                                 wire::cmd::objectsTransform,
                                 {{"objects", json::array({o})}, {"matrix", {1, 0, 0, 1, 20, -30}}}});
                break;
            }
        if (json p = pickParagraph(b, in.file, in.page); !p.is_null()) {
            const json& box = p["bbox"];
            cases.push_back({"text.move_area of a paragraph",
                             wire::cmd::textMoveArea,
                             {{"rect", box}, {"matrix", {1, 0, 0, 1, 0, -20}}}});
            std::string text = p["text"];
            cases.push_back({"text.edit of a paragraph",
                             wire::cmd::textEdit,
                             {{"para", p}, {"text", "Changed " + text.substr(text.find(' ') + 1)}}});
        }
        cases.push_back({"objects.replace_color",
                         wire::cmd::objectsReplaceColor,
                         {{"find", "#000000"}, {"replace", "#000080"}, {"tolerance", 0.1}, {"pages", {in.page}}}});
        for (Case& c : cases) {
            c.args["src"] = in.file;
            c.args["dst"] = b.outDir() + "/rewrite-check-" + std::to_string(n++) + ".pdf";
            if (c.cmd != wire::cmd::objectsReplaceColor) c.args["page"] = in.page;
            Row row(c.name + ", " + in.name + ", check on vs off");
            PeerRun off;
            off.name = "the engine with the check off";
            const int pairs = std::max(b.runs(), kMinPairs);
            double ratio = timePairs(b.engine(), *unchecked, c.cmd, c.args, pairs, &row.engine, &off.stats);
            row.peer = off;
            char note[160];
            std::snprintf(note, sizeof note, "goal: ratio under 1.30; %d alternating pairs, median of pair ratios %.2f",
                          pairs, ratio);
            row.notes = note;
            b.add(std::move(row));
        }
    }
}

OVBENCH_ROWS("rewrite check", checkCost);

}  // namespace
}  // namespace bench
