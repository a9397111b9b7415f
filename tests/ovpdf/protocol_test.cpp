// The engine's line protocol, exercised through the real executable.
#include <gtest/gtest.h>
#include <signal.h>

#include "engine_process.h"
#include "fixtures/pdf_builder.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

struct ProtocolTest : ::testing::Test {
    static void SetUpTestSuite() {
        dir = fixtures::makeTempDir("protocol");
        pdf = dir + "/text.pdf";
        fixtures::writeTextPdf(pdf, 3);
    }
    static inline std::string dir, pdf;
};

TEST_F(ProtocolTest, LineTable) {
    struct Row {
        std::string line;
        std::optional<std::string> code;  // nullopt: no reply at all
    };
    const Row rows[] = {
        {"", std::nullopt},
        {"   \t", std::nullopt},
        {"not json", std::nullopt},
        {"[1,2,3]", std::nullopt},
        {R"({"cmd":"doc.info","args":{}})", std::nullopt},
        {R"({"id":"7","cmd":"doc.info"})", std::nullopt},
        {R"({"id":3.5,"cmd":"doc.info"})", std::nullopt},
        {R"({"id":true,"cmd":"doc.info"})", std::nullopt},
        {R"({"id":11})", std::string("bad_request")},
        {R"({"id":12,"cmd":5})", std::string("bad_request")},
        {R"({"id":13,"cmd":"doc.info","args":[1]})", std::string("bad_request")},
        {R"({"id":14,"cmd":"no.such"})", std::string("unknown_command")},
        {R"({"id":15.0,"cmd":"doc.info","args":{}})", std::string("bad_request")},
    };
    EngineProcess engine;
    for (const Row& row : rows) {
        engine.writeRaw(row.line + "\n");
        // A marker request proves the line was handled before it: its reply must come next.
        engine.send(99, "doc.info", {{"src", pdf}});
        if (row.code) {
            auto line = engine.readLine();
            ASSERT_TRUE(line) << row.line;
            json reply = json::parse(*line);
            EXPECT_FALSE(reply["ok"].get<bool>()) << row.line;
            EXPECT_EQ(reply["code"], *row.code) << row.line;
            EXPECT_TRUE(reply["error"].is_string());
            EXPECT_TRUE(reply["id"].is_number_integer());
        }
        auto marker = engine.readLine();
        ASSERT_TRUE(marker) << row.line;
        EXPECT_EQ(json::parse(*marker)["id"], 99) << row.line << " -> " << *marker;
    }
}

TEST_F(ProtocolTest, DocInfoPrintsExactlyOneReplyLine) {
    std::string out = fixtures::runCommand("printf '%s\\n' " +
                                           fixtures::shellQuote(json{{"id", 1}, {"cmd", "doc.info"}, {"args", {{"src", pdf}}}}.dump()) +
                                           " | " + fixtures::shellQuote(enginetest::enginePath()) + " 2>/dev/null");
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    json reply = json::parse(out);
    EXPECT_EQ(reply["id"], 1);
    ASSERT_TRUE(reply["ok"].get<bool>()) << out;
    EXPECT_EQ(reply["result"]["pages"].size(), 3u);
    EXPECT_EQ(reply["result"]["metadata"]["title"], "Fixture");
    EXPECT_GT(reply["result"]["bytes"].get<long long>(), 0);
}

TEST_F(ProtocolTest, QuitLineAndEndOfInputEndTheProcess) {
    {
        EngineProcess engine;
        engine.writeRaw("{\"cmd\": \"quit\"}\n");
        EXPECT_EQ(engine.wait(std::chrono::seconds(3)), 0);
    }
    {
        EngineProcess engine;
        engine.closeInput();
        EXPECT_EQ(engine.wait(std::chrono::seconds(3)), 0);
    }
}

}  // namespace
