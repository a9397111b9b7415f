// Files built to hurt a reader: every request on them gets its reply (an answer or a clear
// failure), the engine survives to serve the next one, and no request holds a worker or memory
// without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine_process.h"
#include "fixtures/hostile_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::Hostile;

namespace {

// The engine started with extra environment (limits lowered so the cases end quickly).
std::unique_ptr<EngineProcess> engineWith(const std::vector<std::pair<const char*, const char*>>& env) {
    for (const auto& [k, v] : env) ::setenv(k, v, 1);
    auto engine = std::make_unique<EngineProcess>();
    for (const auto& [k, v] : env) ::unsetenv(k);
    return engine;
}

// The engine's peak resident memory so far, in MiB.
long peakMemoryMiB(const EngineProcess& engine) {
    std::ifstream status("/proc/" + std::to_string(engine.pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

json awaitReply(EngineProcess& engine, long long id, std::chrono::seconds timeout) {
    auto line = engine.readLine(timeout);
    if (!line) return json{{"no_reply", true}};
    json reply = json::parse(*line);
    EXPECT_EQ(reply.value("id", -1LL), id) << *line;
    return reply;
}

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string hostilePath(const fixtures::ScratchDir& dir, Hostile kind) {
    for (const auto& f : fixtures::hostileFixtures())
        if (f.kind == kind) return dir / (std::string(f.name) + ".pdf");
    return {};
}

TEST(Hostile, ReferenceLoopsNeverCrashTheEngine) {
    struct Cmd {
        wire::Command name;
        std::function<json(const std::string& src, const std::string& out)> args;
    };
    const Cmd commands[] = {
        {wire::cmd::docInfo,
         [](auto& src, auto&) {
             return json{{"src", src}};
         }},
        {wire::cmd::annotsList,
         [](auto& src, auto&) {
             return json{{"src", src}, {"page", 0}};
         }},
        {wire::cmd::linksList,
         [](auto& src, auto&) {
             return json{{"src", src}, {"page", 0}};
         }},
        {wire::cmd::pagesRotate,
         [](auto& src, auto& out) {
             return json{{"src", src}, {"dst", out + ".pdf"}, {"pages", {0}}, {"angle", 90}};
         }},
        {wire::cmd::docSetMetadata,
         [](auto& src, auto& out) {
             return json{{"src", src}, {"dst", out + ".pdf"}, {"metadata", {{"title", "T"}}}};
         }},
        {wire::cmd::annotsDeleteAll,
         [](auto& src, auto& out) {
             return json{{"src", src}, {"dst", out + ".pdf"}};
         }},
        {wire::cmd::docSaveFinal,
         [](auto& src, auto& out) {
             return json{{"src", src}, {"dst", out + ".pdf"}};
         }},
        {wire::cmd::exportText,
         [](auto& src, auto& out) {
             return json{{"src", src}, {"out", out + ".txt"}};
         }},
        {wire::cmd::exportImages,
         [](auto& src, auto& out) {
             return json{{"src", src}, {"out_dir", out}, {"base", "p"}, {"fmt", "png"}, {"dpi", 36}};
         }},
        {wire::cmd::objectsList,
         [](auto& src, auto&) {
             return json{{"src", src}, {"page", 0}};
         }},
        {wire::cmd::textParagraphs,
         [](auto& src, auto&) {
             return json{{"src", src}, {"page", 0}};
         }},
        {wire::cmd::objectsReplaceColor,
         [](auto& src, auto& out) {
             return json{
                 {"src", src}, {"dst", out + ".pdf"}, {"find", "#000000"}, {"replace", "#FF0000"}, {"tolerance", 0.1}};
         }},
        {wire::cmd::textRecolorArea,
         [](auto& src, auto& out) {
             return json{
                 {"src", src}, {"dst", out + ".pdf"}, {"page", 0}, {"rect", {0, 0, 612, 792}}, {"color", "#FF0000"}};
         }},
    };
    const Hostile loops[] = {Hostile::SelfLength, Hostile::CrossedLengths, Hostile::ParentLoop,
                             Hostile::KidsLoop,   Hostile::OutlineLoop,    Hostile::XrefPrevLoop,
                             Hostile::AnnotsLoop, Hostile::ResourcesLoop,  Hostile::PatternLoop};
    fixtures::ScratchDir in("hostile-in"), out("hostile-out");
    std::string good = in / "good.pdf";
    fixtures::writeTextPdf(good, 1);
    auto engine = engineWith({{"ORVIK_ENGINE_PAGE_SECONDS", "5"}});
    auto whole = engineWith({{"ORVIK_WHOLE_VERSIONS", "1"}});
    for (Hostile kind : loops) {
        std::string src = hostilePath(in, kind);
        fixtures::writeHostilePdf(kind, src);
        std::string before = fixtures::sha256File(src);
        for (const auto& c : commands) {
            std::string name = src.substr(src.rfind('/') + 1) + " " + std::string(c.name.name);
            SCOPED_TRACE(name);
            std::string base = out / name;
            json reply = engine->call(c.name, c.args(src, base));
            if (reply["ok"] != true) {
                EXPECT_TRUE(reply["code"] == "damaged" || reply["code"] == "open") << reply.dump();
            }
            EXPECT_EQ(fixtures::sha256File(src), before);
            // The engine is still there and answering.
            ASSERT_EQ(engine->call(wire::cmd::docInfo, {{"src", good}})["ok"], true);
        }
        EXPECT_TRUE(enginetest::tempLeftovers(out.path()).empty());
    }
    // A length that points at its own stream, or at another stream, is no reason to refuse an edit:
    // the rotated file keeps the page's text. The update appended to the source adds no fault of
    // its own (qpdf finds what it found in the source); written whole, the lengths are mended.
    for (Hostile kind : {Hostile::SelfLength, Hostile::CrossedLengths}) {
        std::string src = hostilePath(in, kind), dst = out / "rotated.pdf";
        json reply = engine->call(wire::cmd::pagesRotate, {{"src", src}, {"dst", dst}, {"pages", {0}}, {"angle", 90}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(enginetest::exitStatus("qpdf --check '" + dst + "'"),
                  enginetest::exitStatus("qpdf --check '" + src + "'"));
        EXPECT_NE(enginetest::pdfText(dst).find("Hostile page"), std::string::npos);
        reply = whole->call(wire::cmd::pagesRotate, {{"src", src}, {"dst", dst}, {"pages", {0}}, {"angle", 90}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(enginetest::exitStatus("qpdf --check '" + dst + "'"), 0);
        EXPECT_NE(enginetest::pdfText(dst).find("Hostile page"), std::string::npos);
    }
}

TEST(Hostile, PagesThatNeverFinishFailNamingThePageAndFreeTheWorkLane) {
    struct Row {
        Hostile kind;
        wire::Command cmd;
    };
    const Row rows[] = {
        {Hostile::PatternLoop, wire::cmd::exportImages}, {Hostile::PatternLoop, wire::cmd::exportText},
        {Hostile::TinyTiles, wire::cmd::exportImages},   {Hostile::ContentBomb, wire::cmd::exportText},
        {Hostile::ContentBomb, wire::cmd::exportImages},
    };
    fixtures::ScratchDir in("never-in"), out("never-out");
    std::string good = in / "good.pdf";
    fixtures::writeTextPdf(good, 2);
    for (Hostile k : {Hostile::PatternLoop, Hostile::TinyTiles, Hostile::ContentBomb})
        fixtures::writeHostilePdf(k, hostilePath(in, k));
    auto engine = engineWith({{"ORVIK_ENGINE_PAGE_SECONDS", "3"}});
    // All hostile requests at once, more than the work lane runs side by side, then an ordinary one.
    long long id = 1;
    for (const auto& r : rows) {
        json args = {{"src", hostilePath(in, r.kind)}};
        if (r.cmd == wire::cmd::exportText)
            args["out"] = out / ("text-" + std::to_string(id) + ".txt");
        else
            args.update(
                {{"out_dir", out / ("images-" + std::to_string(id))}, {"base", "p"}, {"fmt", "png"}, {"dpi", 72}});
        engine->send(id++, r.cmd, args);
    }
    engine->send(id, wire::cmd::exportText, {{"src", good}, {"out", out / "good.txt"}});
    std::map<long long, json> replies;
    for (size_t i = 0; i <= std::size(rows); ++i) {
        auto line = engine->readLine(std::chrono::seconds(120));
        ASSERT_TRUE(line) << "a request got no reply; engine log:\n" << engine->errorOutput();
        json reply = json::parse(*line);
        replies[reply["id"].get<long long>()] = reply;
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(std::string(rows[i].cmd.name) + " row " + std::to_string(i));
        const json& reply = replies[(long long)i + 1];
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["code"], "damaged") << reply.dump();
        EXPECT_NE(reply.value("error", "").find("Page 1 "), std::string::npos) << reply.dump();
    }
    EXPECT_EQ(replies[id]["ok"], true) << replies[id].dump();
    EXPECT_FALSE(readAll(out / "good.txt").empty());
    EXPECT_TRUE(enginetest::tempLeftovers(out.path()).empty());
}

TEST(Hostile, EveryReaderOfAPageEndsWithinTheTimeLimitAndFreesTheWorkLane) {
    // Commands that read pages through MuPDF beside the page readers above: each reply comes
    // within the page time limit (5 s here) plus a generous margin for a loaded machine, and the
    // work lane (two slots) is free again for an ordinary edit after them.
    struct Row {
        Hostile kind;
        wire::Command cmd;
        json args;
        std::vector<std::string> outcomes;  // "ok" or failure codes
    };
    fixtures::ScratchDir in("limits-in"), out("limits-out");
    for (Hostile k : {Hostile::PatternLoop, Hostile::TinyTiles, Hostile::FormFanOut, Hostile::ContentBomb})
        fixtures::writeHostilePdf(k, hostilePath(in, k));
    std::string good = in / "good.pdf";
    fixtures::writeTextPdf(good, 1);
    auto engine = engineWith({{"ORVIK_ENGINE_PAGE_SECONDS", "5"}});
    json settings = engine->call(wire::cmd::optimizePresets)["result"]["presets"][0]["settings"];
    const std::vector<std::string> damaged = {"damaged"};
    const Row rows[] = {
        {Hostile::PatternLoop, wire::cmd::exportDocx, {{"mode", "layout"}}, damaged},
        {Hostile::PatternLoop, wire::cmd::exportDocx, {{"mode", "flow"}}, damaged},
        {Hostile::PatternLoop, wire::cmd::exportPptx, {{"mode", "editable"}}, damaged},
        {Hostile::PatternLoop, wire::cmd::exportPptx, {{"mode", "image"}}, damaged},
        {Hostile::TinyTiles, wire::cmd::pagesCrop, {{"auto", true}, {"pages", {0}}}, damaged},
        {Hostile::FormFanOut, wire::cmd::pagesCrop, {{"auto", true}, {"pages", {0}}}, damaged},
        // Reading text meets each tile once: the finely hatched page has no address and no field.
        {Hostile::TinyTiles, wire::cmd::linksDetect, json::object(), {"ok"}},
        {Hostile::FormFanOut, wire::cmd::linksDetect, json::object(), damaged},
        {Hostile::TinyTiles, wire::cmd::formsDetect, json::object(), {"ok"}},
        {Hostile::FormFanOut, wire::cmd::formsDetect, json::object(), damaged},
        {Hostile::ContentBomb, wire::cmd::optimizeSave, {{"settings", settings}}, damaged},
    };
    const auto bound = std::chrono::seconds(5 + 55);
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.cmd.name) + " on " + hostilePath(in, r.kind));
        json args = r.args;
        args["src"] = hostilePath(in, r.kind);
        std::string dst = out / ("out-" + std::to_string(++n));
        args[r.cmd == wire::cmd::exportDocx || r.cmd == wire::cmd::exportPptx ? "out" : "dst"] = dst;
        auto started = std::chrono::steady_clock::now();
        engine->send(n, r.cmd, args);
        json reply = awaitReply(*engine, n, bound);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(reply.contains("no_reply")) << "no reply within the bound; log:\n" << engine->errorOutput();
        EXPECT_LT(took, bound);
        std::string outcome = reply["ok"] == true ? "ok" : reply.value("code", "");
        EXPECT_NE(std::find(r.outcomes.begin(), r.outcomes.end(), outcome), r.outcomes.end()) << reply.dump();
        if (outcome != "ok") {
            EXPECT_NE(reply.value("error", "").find("Page 1 "), std::string::npos) << reply.dump();
            EXPECT_FALSE(std::ifstream(dst).good());
        }
    }
    // Both work-lane slots are free: two edits at once run and reply.
    engine->send(100, wire::cmd::pagesRotate, {{"src", good}, {"dst", out / "a.pdf"}, {"pages", {0}}, {"angle", 90}});
    engine->send(101, wire::cmd::pagesRotate, {{"src", good}, {"dst", out / "b.pdf"}, {"pages", {0}}, {"angle", 90}});
    for (int i = 0; i < 2; ++i) {
        auto line = engine->readLine(std::chrono::seconds(60));
        ASSERT_TRUE(line);
        EXPECT_EQ(json::parse(*line)["ok"], true) << *line;
    }
    EXPECT_TRUE(enginetest::tempLeftovers(out.path()).empty());
}

TEST(Hostile, PageReadersStopAtAPatternThatDrawsItself) {
    // The object lister and the paragraph reader draw the page through MuPDF as export does, and
    // a pattern that fills and strokes with itself doubles their work with every level.
    struct Row {
        wire::Command cmd;
        json args;
    };
    fixtures::ScratchDir dir("pattern-readers");
    std::string src = hostilePath(dir, Hostile::PatternLoop);
    fixtures::writeHostilePdf(Hostile::PatternLoop, src);
    std::string before = fixtures::sha256File(src);
    const Row rows[] = {
        {wire::cmd::objectsList, {{"src", src}, {"page", 0}}},
        {wire::cmd::textParagraphs, {{"src", src}, {"page", 0}}},
        {wire::cmd::objectsReplaceColor,
         {{"src", src}, {"dst", dir / "replaced.pdf"}, {"find", "#000000"}, {"replace", "#FF0000"}, {"tolerance", 0}}},
    };
    auto engine = engineWith({{"ORVIK_ENGINE_PAGE_SECONDS", "5"}});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd.name);
        json reply = engine->call(r.cmd, r.args);
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["code"], "damaged") << reply.dump();
        EXPECT_NE(reply.value("error", "").find("Page 1 "), std::string::npos) << reply.dump();
    }
    EXPECT_EQ(fixtures::sha256File(src), before);
    EXPECT_FALSE(std::ifstream(dir / "replaced.pdf").good());
    // A finely hatched page is no reason to refuse: the lister does not paint the tiles.
    std::string tiles = hostilePath(dir, Hostile::TinyTiles);
    fixtures::writeHostilePdf(Hostile::TinyTiles, tiles);
    json listed = engine->call(wire::cmd::objectsList, {{"src", tiles}, {"page", 0}});
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_FALSE(listed["result"]["objects"].empty()) << listed.dump();
}

TEST(Hostile, FormsThatMultiplyFailNamingThePage) {
    // Nine forms deep, each using the next ten times: every reader of the page's content (drawing
    // it, or following its operators into each use of a form) would do a billion times the work of
    // one square. Each stops at its limit and names the page; nothing is written.
    fixtures::ScratchDir dir("form-fan-out");
    std::string src = hostilePath(dir, Hostile::FormFanOut), good = dir / "good.pdf";
    fixtures::writeHostilePdf(Hostile::FormFanOut, src);
    fixtures::writeTextPdf(good, 1);
    std::string before = fixtures::sha256File(src);
    json ocrLines = {{{"page", 0},
                      {"lines",
                       {{{"text", "Words"},
                         {"bbox", {100, 100, 200, 120}},
                         {"angle", 0},
                         {"width", 100},
                         {"height", 20},
                         {"origin", {100, 104}}}}}}};
    struct Row {
        wire::Command cmd;
        json args;
    };
    const Row rows[] = {
        {wire::cmd::objectsList, {{"page", 0}}},
        {wire::cmd::textParagraphs, {{"page", 0}}},
        {wire::cmd::objectsReplaceColor, {{"find", "#0000FF"}, {"replace", "#FF0000"}, {"tolerance", 0}}},
        {wire::cmd::ocrRemove, json::object()},
        {wire::cmd::ocrApply, {{"results", ocrLines}}},
        {wire::cmd::textRecolorArea, {{"page", 0}, {"rect", {0, 0, 612, 792}}, {"color", "#FF0000"}}},
    };
    auto engine = engineWith({{"ORVIK_ENGINE_PAGE_SECONDS", "5"}});
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd.name);
        json args = r.args;
        args["src"] = src;
        std::string dst = dir / ("out-" + std::to_string(++n) + ".pdf");
        if (r.cmd != wire::cmd::objectsList && r.cmd != wire::cmd::textParagraphs) args["dst"] = dst;
        json reply = engine->call(r.cmd, args);
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["code"], "damaged") << reply.dump();
        EXPECT_NE(reply.value("error", "").find("Page 1 "), std::string::npos) << reply.dump();
        EXPECT_FALSE(std::ifstream(dst).good());
        ASSERT_EQ(engine->call(wire::cmd::docInfo, {{"src", good}})["ok"], true);
    }
    EXPECT_EQ(fixtures::sha256File(src), before);
    EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
}

TEST(Hostile, LongFlatPageTreeExportsInOnePass) {
    // 300,000 pages that are one page object: finding each page by walking the tree made the
    // export quadratic (about half an hour); the tree is read once per thread now.
    fixtures::ScratchDir dir("shared-pages");
    std::string src = dir / "shared.pdf", out = dir / "shared.txt";
    fixtures::writeHostilePdf(Hostile::SharedPages, src);
    EngineProcess engine;
    engine.send(1, wire::cmd::exportText, {{"src", src}, {"out", out}});
    json reply = awaitReply(engine, 1, std::chrono::seconds(300));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    std::string text = readAll(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 299999);
    EXPECT_EQ(text.substr(0, 13), "Hostile page\n");
}

TEST(Hostile, MemoryOfEveryThreadCountsAgainstTheRequest) {
    struct Row {
        Hostile kind;
        wire::Command cmd;
        std::vector<std::string> codes;  // acceptable outcomes
    };
    // The page tree's count cannot be met: the request fails before making anything per page. The
    // bomb's font cannot be loaded within the budget: the text comes out in a substitute font, or
    // the request fails for memory (or, on a slow machine, for the page time limit), but no thread
    // decodes past the budget.
    const Row rows[] = {
        {Hostile::HugeCount, wire::cmd::exportImages, {"memory", "damaged"}},
        {Hostile::HugeCount, wire::cmd::exportText, {"memory", "damaged"}},
        {Hostile::FlateBomb, wire::cmd::exportText, {"ok", "memory", "damaged"}},
        {Hostile::FlateBomb, wire::cmd::exportImages, {"ok", "memory", "damaged"}},
    };
    fixtures::ScratchDir in("budget-in"), out("budget-out");
    for (Hostile k : {Hostile::HugeCount, Hostile::FlateBomb}) fixtures::writeHostilePdf(k, hostilePath(in, k));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.cmd.name) + " " + hostilePath(in, r.kind));
        auto engine = engineWith({{"ORVIK_ENGINE_MEMORY_LIMIT_MB", "256"}});
        json args = {{"src", hostilePath(in, r.kind)}};
        if (r.cmd == wire::cmd::exportText)
            args["out"] = out / "t.txt";
        else
            args.update({{"out_dir", out / "images"}, {"base", "p"}, {"fmt", "png"}, {"dpi", 36}});
        engine->send(1, r.cmd, args);
        json reply = awaitReply(*engine, 1, std::chrono::seconds(120));
        ASSERT_FALSE(reply.contains("no_reply")) << engine->errorOutput();
        std::string outcome = reply["ok"] == true ? "ok" : reply.value("code", "");
        EXPECT_NE(std::find(r.codes.begin(), r.codes.end(), outcome), r.codes.end()) << reply.dump();
        // 256 MiB for the request plus what the engine holds anyway.
        EXPECT_LT(peakMemoryMiB(*engine), 640);
        EXPECT_EQ(engine->call(wire::cmd::docInfo, {{"src", hostilePath(in, Hostile::FlateBomb)}})["ok"], true);
        EXPECT_TRUE(enginetest::tempLeftovers(out.path()).empty());
    }
}

}  // namespace
