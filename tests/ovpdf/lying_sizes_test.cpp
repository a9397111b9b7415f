// Files whose few bytes claim or hold far more than a reader can use: a picture that claims
// 30,000 x 30,000 pixels, a page of 1.6 million squares, one of 9.8 million operators, a picture of
// width -1, a cut-short JPEG, an encrypted file whose cross-reference offset is wrong. Each request
// on them ends in an answer or a clear failure, within the engine's memory, and the engine lives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "engine_process.h"
#include "fixtures/deep_fixtures.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::Deep;

namespace {

// A memory bound of the engine as built for users. An engine built with AddressSanitizer holds
// more for the same work (shadow memory, guard zones round each allocation, freed blocks kept in
// quarantine), so its bound is half again as large.
long engineBoundMiB(long mib) {
#if defined(__SANITIZE_ADDRESS__)
    return mib * 3 / 2;
#else
    return mib;
#endif
}

// A process's peak resident memory so far, in MiB.
long peakMemoryMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

TEST(LyingSizes, LayerQueriesOfALyingPictureStayWithinMemory) {
    // The overlay asks for every layer of a page at once, for two pages side by side. MuPDF decodes
    // a picture stored in the content as it reads it, and this one would take 2.5 GB: more than a
    // query's share of the engine's memory, so the layers that read the content fail at once for
    // memory. The others answer, and the engine stays small.
    fixtures::ScratchDir dir("lying-image");
    std::string src = fixtures::writeDeepPdfInto(dir.path(), Deep::LyingImage);
    EngineProcess engine;
    const wire::Command layers[] = {wire::cmd::textParagraphs, wire::cmd::objectsList, wire::cmd::annotsList,
                                    wire::cmd::linksList,      wire::cmd::formsList,   wire::cmd::objectsList,
                                    wire::cmd::textParagraphs};
    long long id = 1;
    for (const auto& cmd : layers) engine.send(id++, cmd, {{"src", src}, {"page", 0}});
    std::map<long long, json> replies;
    for (size_t i = 0; i < std::size(layers); ++i) {
        auto line = engine.readLine(std::chrono::seconds(120));
        ASSERT_TRUE(line) << engine.errorOutput();
        json reply = json::parse(*line);
        replies[reply["id"].get<long long>()] = reply;
    }
    for (long long i = 1; i < id; ++i) {
        SCOPED_TRACE(std::string(layers[i - 1].name));
        bool readsContent = layers[i - 1] == wire::cmd::objectsList || layers[i - 1] == wire::cmd::textParagraphs;
        if (readsContent) {
            EXPECT_EQ(replies[i]["code"], "memory") << replies[i].dump();
        } else {
            EXPECT_EQ(replies[i]["ok"], true) << replies[i].dump();
        }
    }
    ASSERT_EQ(engine.call(wire::cmd::docInfo, {{"src", src}})["ok"], true);
    long peak = peakMemoryMiB(engine.pid());
    std::printf("lying picture: engine peak %ld MiB\n", peak);
    EXPECT_LT(peak, engineBoundMiB(1200));
}

TEST(LyingSizes, ListsOfAPageOfMillionsHoldTheFirstOnesAndSaySo) {
    struct Row {
        Deep kind;
        size_t objects;  // the page's objects: 1.6 million squares, 2.8 million
    };
    fixtures::ScratchDir dir("many-objects");
    for (Row r : {Row{Deep::ManySquares, 1600000}, Row{Deep::FlatMillions, 2800000}}) {
        std::string src = fixtures::writeDeepPdfInto(dir.path(), r.kind);
        SCOPED_TRACE(src);
        // Reading millions of operators takes seconds; on a busy machine more than the page limit.
        ::setenv("ORVIK_ENGINE_PAGE_SECONDS", "600", 1);
        EngineProcess engine;
        ::unsetenv("ORVIK_ENGINE_PAGE_SECONDS");
        json reply = engine.call(wire::cmd::objectsList, {{"src", src}, {"page", 0}});
        // A page without forms is not taken for one whose forms use each other over and over.
        ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 400);
        EXPECT_EQ(reply["result"]["objects"].size(), 10000u);
        EXPECT_EQ(reply["result"]["truncated"], true);
        EXPECT_EQ(reply["result"]["objects"][0]["kind"], "path");
        long peak = peakMemoryMiB(engine.pid());
        std::printf("%s: %zu objects, engine peak %ld MiB\n", src.c_str(), r.objects, peak);
        EXPECT_LT(peak, engineBoundMiB(2048));
    }
}

TEST(LyingSizes, EditsOfAPageOfMillionsStopAtThePageLimitForAllTheirReadingsTogether) {
    // An edit reads its page several times over (a listing or its glyphs, a picture before and
    // after, the rewrite); the walks that only follow the content keep the page's time limit too,
    // and all of a request's readings of a page share that one limit.
    fixtures::ScratchDir dir("edit-millions");
    std::string src = fixtures::writeDeepPdfInto(dir.path(), Deep::FlatMillions);
    struct Row {
        wire::Command cmd;
        json args;
    };
    const Row rows[] = {
        {wire::cmd::textRecolorArea, {{"page", 0}, {"rect", {0, 0, 612, 792}}, {"color", "#00FF00"}}},
        {wire::cmd::objectsReplaceColor, {{"find", "#000000"}, {"replace", "#FF0000"}, {"tolerance", 1}}},
    };
    ::setenv("ORVIK_ENGINE_PAGE_SECONDS", "1", 1);
    EngineProcess engine;
    ::unsetenv("ORVIK_ENGINE_PAGE_SECONDS");
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd.name);
        std::string dst = dir / ("out-" + std::to_string(++n) + ".pdf");
        json args = r.args;
        args["src"] = src;
        args["dst"] = dst;
        json reply = engine.call(r.cmd, args);
        EXPECT_EQ(reply["code"], "damaged") << reply.dump();
        EXPECT_EQ(reply.value("error", ""), "Page 1 is damaged: reading it did not finish within 1 second.");
        EXPECT_FALSE(fixtures::fileExists(dst));
    }
    EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
}

TEST(LyingSizes, APictureOfNegativeWidthIsSkippedAndTheRestRead) {
    fixtures::ScratchDir dir("negative-width");
    std::string src = fixtures::writeDeepPdfInto(dir.path(), Deep::NegativeWidth);
    // Poppler reads the text on both sides of the picture.
    ASSERT_NE(enginetest::pdfText(src).find("After the picture"), std::string::npos);
    EngineProcess engine;
    json objects = enginetest::okResult(engine, wire::cmd::objectsList, {{"src", src}, {"page", 0}})["objects"];
    int texts = 0;
    for (const json& o : objects) texts += o["kind"] == "text";
    EXPECT_EQ(texts, 2) << objects.dump();
    json paragraphs =
        enginetest::okResult(engine, wire::cmd::textParagraphs, {{"src", src}, {"page", 0}})["paragraphs"];
    EXPECT_NE(paragraphs.dump().find("After the picture"), std::string::npos) << paragraphs.dump();
    std::string text = dir / "out.txt";
    enginetest::okResult(engine, wire::cmd::exportText, {{"src", src}, {"out", text}});
    EXPECT_NE(fixtures::readFile(text).find("After the picture"), std::string::npos);
    struct Office {
        wire::Command cmd;
        const char* file;
        json extra;
    };
    for (const Office& o : {Office{wire::cmd::exportDocx, "out.docx", {{"mode", "flow"}}},
                            Office{wire::cmd::exportDocx, "layout.docx", {{"mode", "layout"}}},
                            Office{wire::cmd::exportPptx, "out.pptx", {{"mode", "editable"}}},
                            Office{wire::cmd::exportXlsx, "out.xlsx", json::object()}}) {
        SCOPED_TRACE(o.file);
        json args = o.extra;
        args["src"] = src;
        args["out"] = dir / o.file;
        enginetest::okResult(engine, o.cmd, args);
        EXPECT_TRUE(fixtures::fileExists(dir / o.file));
    }
}

TEST(LyingSizes, AJpegCutShortIsRefusedByTheImageCommands) {
    fixtures::ScratchDir dir("cut-jpeg");
    std::string page = dir / "page.pdf", whole = dir / "whole.jpg";
    fixtures::writeTextPdf(page, 1);
    fixtures::writeJpeg(whole, 64, 64);
    struct Row {
        double share;      // of the JPEG's bytes kept
        const char* says;  // in the failure's sentence
    };
    // Cut in its picture data, MuPDF decodes it with the rest grey; cut in its header, not at all.
    const Row rows[] = {{0.97, "cut short"}, {0.8, "cut short"}, {0.05, "not a picture"}};
    EngineProcess engine;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.share);
        std::string cut = dir / "cut.jpg", dst = dir / "a.pdf";
        fixtures::writeTruncatedJpeg(cut, r.share);
        json reply =
            engine.call(wire::cmd::imagesInsert,
                        {{"src", page}, {"dst", dst}, {"page", 0}, {"rect", {100, 100, 300, 300}}, {"file", cut}});
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["code"], "bad_request") << reply.dump();
        EXPECT_NE(reply.value("error", "").find(r.says), std::string::npos) << reply.dump();
        EXPECT_FALSE(fixtures::fileExists(dst));
    }
    enginetest::okResult(
        engine, wire::cmd::imagesInsert,
        {{"src", page}, {"dst", dir / "b.pdf"}, {"page", 0}, {"rect", {100, 100, 300, 300}}, {"file", whole}});
}

// An AES-256 file whose startxref points at the wrong place, with its objects loose or packed in
// object streams. Packed, nothing is left to find them by but the cross-reference stream: qpdf
// cannot recover the file and MuPDF's repair reads the encrypted object streams before it has the
// key. Both are read with the offset of the last cross-reference section put right, so every edit
// and the user's save work from the right password, and a wrong one is still refused.
TEST(LyingSizes, AnEncryptedFileWithAWrongCrossReferenceOffsetIsEditable) {
    struct Row {
        wire::Command cmd;
        json args;
        const char* text;  // a word the written file shows
    };
    const Row rows[] = {
        {wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}, "Deep page"},
        {wire::cmd::textAdd,
         {{"page", 0}, {"rect", {72, 300, 300, 340}}, {"text", "Added"}, {"style", enginetest::plainTextStyle()}},
         "Added"},
        {wire::cmd::docSaveFinal, json::object(), "Deep page"},
    };
    fixtures::ScratchDir dir("aes-startxref");
    EngineProcess engine;
    for (bool objectStreams : {false, true}) {
        const std::string name = objectStreams ? "packed" : "loose";
        std::string src = dir / (name + ".pdf");
        fixtures::writeMisplacedXrefAes256(src, objectStreams);
        const std::string before = fixtures::sha256File(src);
        // Loose objects are found again by scanning; packed ones are not.
        int qpdfStatus =
            enginetest::exitStatus("qpdf --password=u --check " + fixtures::shellQuote(src) + " 2>/dev/null");
        EXPECT_EQ(qpdfStatus == 2, objectStreams);
        int n = 0;
        for (const Row& r : rows) {
            SCOPED_TRACE(src + " " + std::string(r.cmd.name));
            std::string dst = dir / (name + "-" + std::to_string(++n) + ".pdf");
            json args = r.args;
            args["src"] = src;
            args["dst"] = dst;
            for (const char* wrong : {"", "x"}) {
                args["password"] = wrong;
                json reply = engine.call(r.cmd, args);
                EXPECT_EQ(reply["code"], "password") << reply.dump();
                EXPECT_FALSE(fixtures::fileExists(dst));
            }
            args["password"] = "u";
            json reply = engine.call(r.cmd, args);
            ASSERT_EQ(reply["ok"], true) << reply.dump() << engine.errorOutput();
            EXPECT_EQ(enginetest::exitStatus("qpdf --password=u --check " + fixtures::shellQuote(dst)), 0);
            EXPECT_NE(enginetest::pdfText(dst, "u").find(r.text), std::string::npos);
            EXPECT_EQ(enginetest::pdfInfoField(dst, "Title", "u"), "Moved");
            EXPECT_EQ(enginetest::qpdfRequiresPassword(dst), 0);
            EXPECT_EQ(fixtures::encryptionOf(dst, "u"), "R6");
            // The version opens as it is, and the next edit builds on it.
            enginetest::okResult(
                engine, wire::cmd::pagesRotate,
                {{"src", dst}, {"dst", dir / "next.pdf"}, {"password", "u"}, {"pages", {0}}, {"angle", 90}});
        }
        EXPECT_EQ(fixtures::sha256File(src), before);
    }
    EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
}

}  // namespace
