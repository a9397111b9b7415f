// Structures deeper than any stack: chains of objects and field trees that a recursive walk would
// follow to the end of its thread's stack, and request arguments nested as deep. Every request on
// them gets its reply (a clear failure where the change cannot be made), and the engine lives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "engine_process.h"
#include "fixtures/deep_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::Deep;

namespace {

// Written whole, every edit of such a file fails "damaged": the writer would walk all of it. An
// update appended to the source holds only what the edit changed and walks nothing else, so the
// same edits succeed and keep the source's bytes.
TEST(DeepStructures, EveryEditOfAnOverDeepFileFailsDamagedUnlessAppended) {
    struct Row {
        wire::Command cmd;
        json args;
    };
    const Row rows[] = {
        {wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}},
        {wire::cmd::docSetMetadata, {{"metadata", {{"title", "T"}}}}},
        {wire::cmd::annotsAdd,
         {{"page", 0}, {"kind", "freetext"}, {"rect", {50, 50, 250, 100}}, {"contents", "Note"}, {"size", 12}}},
        {wire::cmd::textAdd,
         {{"page", 0}, {"rect", {50, 50, 250, 100}}, {"text", "Added"}, {"style", enginetest::plainTextStyle()}}},
        {wire::cmd::formsSetValues, {{"values", {{"f", "x"}}}}},
        {wire::cmd::pagesDuplicate, {{"pages", {0}}}},
    };
    fixtures::ScratchDir dir("deep-edits");
    std::string good = dir / "good.pdf";
    fixtures::writeTextPdf(good, 1);
    EngineProcess engine;
    ::setenv("ORVIK_WHOLE_VERSIONS", "1", 1);
    EngineProcess whole;
    ::unsetenv("ORVIK_WHOLE_VERSIONS");
    for (Deep kind : {Deep::ObjectChain, Deep::FieldTree}) {
        std::string src = fixtures::writeDeepPdfInto(dir.path(), kind);
        std::string before = fixtures::sha256File(src);
        const std::string bytes = fixtures::readFile(src);
        // Reading the file is no problem: only what walks all of it is refused.
        ASSERT_EQ(engine.call(wire::cmd::docInfo, {{"src", src}})["ok"], true);
        int n = 0;
        for (const Row& r : rows) {
            SCOPED_TRACE(src + " " + std::string(r.cmd.name));
            std::string dst = dir / ("out-" + std::to_string(++n) + ".pdf");
            json args = r.args;
            args["src"] = src;
            args["dst"] = dst;
            json reply = whole.call(r.cmd, args);
            EXPECT_EQ(reply["ok"], false) << reply.dump();
            EXPECT_EQ(reply["code"], "damaged") << reply.dump();
            EXPECT_NE(reply.value("error", "").find("too many levels deep"), std::string::npos) << reply.dump();
            EXPECT_FALSE(fixtures::fileExists(dst));
            ASSERT_EQ(whole.call(wire::cmd::docInfo, {{"src", good}})["ok"], true) << whole.errorOutput();

            reply = engine.call(r.cmd, args);
            ASSERT_EQ(reply["ok"], true) << reply.dump();
            std::string written = fixtures::readFile(dst);
            EXPECT_EQ(written.compare(0, bytes.size(), bytes), 0);
            ASSERT_EQ(engine.call(wire::cmd::docInfo, {{"src", dst}})["ok"], true);
            std::remove(dst.c_str());
            ASSERT_EQ(engine.call(wire::cmd::docInfo, {{"src", good}})["ok"], true) << engine.errorOutput();
        }
        EXPECT_EQ(fixtures::sha256File(src), before);
    }
    EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
}

// Every command that writes, on both files, written whole: each gets its reply (a clear failure
// where the writer would follow the whole chain or tree), nothing is left behind, and the engine
// answers the next request. What is written reads back.
TEST(DeepStructures, EveryWriterOfAnOverDeepFileRepliesAndTheEngineLives) {
    fixtures::ScratchDir dir("deep-writers");
    std::string good = dir / "good.pdf", picture = dir / "picture.jpg";
    fixtures::writeTextPdf(good, 1);
    fixtures::writeJpeg(picture, 40, 20);
    ::setenv("ORVIK_WHOLE_VERSIONS", "1", 1);
    EngineProcess whole;
    ::unsetenv("ORVIK_WHOLE_VERSIONS");
    for (Deep kind : {Deep::ObjectChain, Deep::FieldTree}) {
        std::string src = fixtures::writeDeepPdfInto(dir.path(), kind);
        const std::string before = fixtures::sha256File(src);
        for (const enginetest::Writer& w : enginetest::everyWriter(picture)) {
            // The files have one page. The optimised saves write through qpdf, as the final save
            // and the removal of encryption do, and take some 20 s a file: left out of this run.
            if (w.cmd == wire::cmd::pagesMove || w.cmd == wire::cmd::optimizeSave || w.cmd == wire::cmd::optimizeRun)
                continue;
            SCOPED_TRACE(src + " " + std::string(w.cmd.name));
            std::string dst = dir / ("out-" + std::string(w.cmd.name) + ".pdf");
            json args = w.extra;
            if (args.contains("page")) args["page"] = 0;
            if (w.cmd == wire::cmd::ocrApply) args["results"][0]["page"] = 0;
            args["src"] = src;
            args["dst"] = dst;
            json reply = whole.call(w.cmd, args);
            ASSERT_TRUE(reply.contains("ok")) << reply.dump() << whole.errorOutput();
            if (reply["ok"] == true) {
                // qpdf follows the chain and the tree without recursing into them (Poppler does not).
                EXPECT_EQ(
                    enginetest::exitStatus("test \"$(qpdf --show-npages " + fixtures::shellQuote(dst) + ")\" = 1"), 0);
                std::remove(dst.c_str());
            } else {
                EXPECT_EQ(reply["code"], "damaged") << reply.dump();
                EXPECT_FALSE(fixtures::fileExists(dst));
            }
            ASSERT_EQ(whole.call(wire::cmd::docInfo, {{"src", good}})["ok"], true) << whole.errorOutput();
        }
        EXPECT_EQ(fixtures::sha256File(src), before);
    }
    EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
}

TEST(DeepStructures, PagesOfAnOverDeepFileAreNotCopied) {
    // The chain hangs from the page itself, so copying the page would follow all of it.
    fixtures::ScratchDir dir("deep-copies");
    std::string chain = dir / "chain.pdf", good = dir / "good.pdf";
    std::string bytes;
    {
        std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /PieceInfo 4 0 R >>"};
        for (int i = 4; i < 4 + 120000; ++i) objs.push_back("<< /Next " + std::to_string(i + 1) + " 0 R >>");
        objs.push_back("<< >>");
        fixtures::writeFile(chain, fixtures::assembleObjects(objs));
    }
    fixtures::writeTextPdf(good, 2);
    EngineProcess engine;
    json reply = engine.call(wire::cmd::pagesInsertFile,
                             {{"src", good}, {"dst", dir / "inserted.pdf"}, {"file", chain}, {"at", 1}});
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["code"], "damaged") << reply.dump();
    EXPECT_FALSE(fixtures::fileExists(dir / "inserted.pdf"));
    ASSERT_EQ(engine.call(wire::cmd::docInfo, {{"src", good}})["ok"], true) << engine.errorOutput();
}

TEST(DeepStructures, DeeplyNestedArgumentsAreLoggedWithoutRecursingIntoThem) {
    // With argument dumps on, the request is logged before it runs; an array 50,000 deep is shown
    // cut short, and the request is answered as any other with an argument of the wrong kind.
    fixtures::ScratchDir dir("deep-args");
    std::string good = dir / "good.pdf";
    fixtures::writeTextPdf(good, 1);
    ::setenv("ORVIK_ENGINE_LOG", "debug", 1);
    EngineProcess engine;
    ::unsetenv("ORVIK_ENGINE_LOG");
    std::string deep = std::string(50000, '[') + std::string(50000, ']');
    engine.writeRaw(R"({"id":1,"cmd":"pages.rotate","args":{"src":")" + good + R"(","dst":")" + dir / "r.pdf" +
                    R"(","angle":90,"pages":)" + deep + R"(,"password":"secret"}})" + "\n");
    auto line = engine.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(line) << engine.errorOutput();
    json reply = json::parse(*line);
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(reply["code"], "bad_request") << *line;
    ASSERT_EQ(engine.call(wire::cmd::docInfo, {{"src", good}})["ok"], true);
    std::string log = engine.errorOutput();
    EXPECT_NE(log.find("nested deeper than the log shows"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(DeepStructures, PosterPathsAreCheckedAsEveryPathIs) {
    fixtures::ScratchDir dir("poster-paths");
    std::string page = dir / "page.pdf", video = dir / "clip.mov", fifo = dir / "poster.fifo";
    fixtures::writeTextPdf(page, 1);
    fixtures::writeFile(video, "not really a movie");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::string poster;
        const char* outcome;  // "ok" or the failure code
    };
    const Row rows[] = {
        {fifo, "ok"},                                              // not a picture file: dropped, nobody waits on it
        {dir / "missing.png", "ok"},                               // dropped
        {dir.path(), "ok"},                                        // a folder: dropped
        {std::string(dir / "a.png") + '\0' + "x", "bad_request"},  // would be cut at the NUL
        {"relative.png", "bad_request"},
    };
    EngineProcess engine;
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(json(r.poster).dump());
        std::string dst = dir / ("out-" + std::to_string(++n) + ".pdf");
        json reply = engine.call(wire::cmd::mediaAddVideo, {{"src", page},
                                                            {"dst", dst},
                                                            {"page", 0},
                                                            {"rect", {100, 300, 300, 400}},
                                                            {"video", video},
                                                            {"poster", r.poster}});
        std::string outcome = reply["ok"] == true ? "ok" : reply.value("code", "");
        EXPECT_EQ(outcome, r.outcome) << reply.dump();
        EXPECT_EQ(fixtures::fileExists(dst), outcome == "ok");
        if (outcome == "ok") {
            json annots = enginetest::okResult(engine, wire::cmd::annotsList, {{"src", dst}, {"page", 0}})["annots"];
            ASSERT_EQ(annots.size(), 1u);
            EXPECT_EQ(annots[0]["video"], "clip.mov");
        }
    }
}

}  // namespace
