// What the check before a content rewrite's ok reply costs: each rewrite timed on the engine as it
// runs (check on) against the same engine with the check switched off
// (ORVIK_ENGINE_REWRITE_CHECK=off), so the ratio is the rewrite's time with the check over its time
// without; the goal is a check under 30 % of the rewrite's own time (a ratio under 1.30).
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
            row.engine = b.engine().time(c.cmd, c.args, b.runs());
            PeerRun off;
            off.name = "the engine with the check off";
            off.stats = unchecked->time(c.cmd, c.args, b.runs());
            row.peer = off;
            row.notes = "goal: ratio under 1.30";
            b.add(std::move(row));
        }
    }
}

OVBENCH_ROWS("rewrite check", checkCost);

}  // namespace
}  // namespace bench
