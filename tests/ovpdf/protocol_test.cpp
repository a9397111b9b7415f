// The engine's line protocol, exercised through the real executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/damaged_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// Each test starts the engines it needs.
struct ProtocolTest : enginetest::ScratchSuite<ProtocolTest> {
    static constexpr const char* kTag = "protocol";
    // Fills the shared files before the tests run: a three-page text PDF for quick queries and a
    // bulky one for requests that must still be running when a test acts. The page count matters,
    // since two tests expect three pages or three exported pictures.
    static void writeFixtures() {
        pdf = dir + "/text.pdf";
        fixtures::writeTextPdf(pdf, 3);
        bulky = dir + "/bulky.pdf";
        fixtures::writeBulkyPdf(bulky, 48);
    }
    // Static, so that all the tests here share the same two files. They are only read: requests
    // that edit them write to a different dst.
    static inline std::string pdf, bulky;

    // The long requests here are edits of the bulky file written whole; appended to it as an update
    // they would be over before the tests could watch them run.
    void SetUp() override { ::setenv("ORVIK_WHOLE_VERSIONS", "1", 1); }
    // Takes the variable out of the test process again, so that suites run later in the same
    // program do not inherit it.
    void TearDown() override { ::unsetenv("ORVIK_WHOLE_VERSIONS"); }

    // More pages than any fixed table of temporary files would hold; written for the tests that use it.
    static const std::string& longPdf() {
        // The lambda runs on the first call and its result is kept, so the 600 pages are written
        // once however many tests ask for them. It writes into the suite's dir, so it must not be
        // called before that folder exists.
        static const std::string path = [] {
            std::string p = dir + "/long.pdf";
            fixtures::writeTextPdf(p, 600);
            return p;
        }();
        return path;
    }

    // The base "p" decides the output names: page 1 becomes p-1.png. The dpi is how a test chooses
    // how long the export keeps the engine busy.
    static json exportArgs(const std::string& src, const std::string& folder, int dpi) {
        return {{"src", src}, {"base", "p"}, {"out_dir", folder}, {"fmt", "png"}, {"dpi", dpi}};
    }
    // Waits until a temporary file in folder holds data: the request is writing its output.
    static bool waitForWrittenTemporary(const std::string& folder) {
        // A name can vanish between the listing and the stat call when the engine renames or
        // removes the file, so a failed stat just moves on to the next name. The size check tells
        // a file that has been written to from one that was merely created.
        auto written = [&] {
            struct stat st {};
            for (const auto& name : enginetest::tempLeftovers(folder))
                if (::stat((folder + "/" + name).c_str(), &st) == 0 && st.st_size > 0) return true;
            return false;
        };
        // The 60 seconds are an upper bound for slow machines. The 2 ms polling keeps the delay
        // short between the first written bytes and the test's next step.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!written() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return written();
    }

    // Collects replies until every id in `ids` answered; fails on a line that is not a reply to
    // one of them or on a second reply for the same id.
    static std::map<long long, json> collect(EngineProcess& engine, std::set<long long> ids,
                                             std::vector<long long>* order = nullptr) {
        // Replies are keyed by id because requests run side by side and may answer in another
        // order than they were sent.
        std::map<long long, json> replies;
        while (replies.size() < ids.size()) {
            // No line means that no reply came in time or the output ended. The failure is
            // recorded and what has arrived so far is returned, so callers that go on to use
            // positions or counts check the size first.
            auto line = engine.readLine();
            if (!line) {
                ADD_FAILURE() << "missing replies: got " << replies.size() << " of " << ids.size();
                break;
            }
            // With the last argument false, bad JSON gives a discarded value instead of an
            // exception, so a stray line is reported as a test failure and the remaining replies
            // are still read.
            json reply = json::parse(*line, nullptr, false);
            if (reply.is_discarded() || !reply.contains("id")) {
                ADD_FAILURE() << "not a reply line: " << *line;
                continue;
            }
            long long id = reply["id"].get<long long>();
            EXPECT_TRUE(ids.count(id)) << "unexpected id " << id;
            EXPECT_FALSE(replies.count(id)) << "second reply for " << id;
            replies[id] = reply;
            // Keeps the order of arrival, which the map loses by sorting on the id. Tests about
            // which request overtakes another depend on it.
            if (order) order->push_back(id);
        }
        return replies;
    }
};

// Feeds malformed and borderline lines to one engine, so each row also shows that the engine
// outlived the rows before it. The rule the rows describe: a line gets an error reply when an
// integer id can be read from it, and is otherwise dropped without a reply.
TEST_F(ProtocolTest, LineTable) {
    struct Row {
        std::string line;
        std::optional<std::string> code;  // nullopt: no reply at all
        long long id = 0;                 // the id the reply must echo
    };
    // On its own this is unclosed and so not JSON. A later row takes 50000 of the brackets and
    // closes them with as many, which makes a valid, deeply nested request: it must get past
    // parsing and fail with "io" on the file it names.
    const std::string deep(200000, '[');
    // The ids mark the edges of what counts as an integer: 15.0 is taken as 15 and negative ids
    // are fine, while 3.5, 1e300 and 18446744073709551615, which is above the largest signed
    // 64-bit value, get no reply. A "quit" that carries an id is an unknown command; the tests
    // that stop the engine send it without one.
    const Row rows[] = {
        {"", std::nullopt},
        {"   \t", std::nullopt},
        {"\r", std::nullopt},
        {"not json", std::nullopt},
        {"[1,2,3]", std::nullopt},
        {"\"just a string\"", std::nullopt},
        {deep, std::nullopt},
        {R"({"id":16,"cmd":"doc.info","args":{"src":"/tmp/)" + std::string("\xFF\xFE") + R"("}})", std::nullopt},
        {R"({"cmd":"doc.info","args":{}})", std::nullopt},
        {R"({"id":"7","cmd":"doc.info"})", std::nullopt},
        {R"({"id":3.5,"cmd":"doc.info"})", std::nullopt},
        {R"({"id":true,"cmd":"doc.info"})", std::nullopt},
        {R"({"id":null,"cmd":"doc.info"})", std::nullopt},
        {R"({"id":18446744073709551615,"cmd":"doc.info"})", std::nullopt},
        {R"({"id":1e300,"cmd":"doc.info"})", std::nullopt},
        {R"({"id":11})", "bad_request", 11},
        {R"({"id":12,"cmd":5})", "bad_request", 12},
        {R"({"id":13,"cmd":"doc.info","args":[1]})", "bad_request", 13},
        {R"({"id":14,"cmd":"no.such"})", "unknown_command", 14},
        {R"({"id":15.0,"cmd":"doc.info","args":{}})", "bad_request", 15},
        {R"({"id":17,"cmd":"doc.info","args":null})", "bad_request", 17},
        {R"({"id":-4,"cmd":"no.such"})", "unknown_command", -4},
        {R"({"id":9007199254740992,"cmd":"no.such"})", "unknown_command", 9007199254740992},
        {R"({"id":19,"cmd":"quit"})", "unknown_command", 19},
        {R"({"id":20,"cmd":"doc.info","args":{"src":"/nonexistent/file.pdf"}})", "io", 20},
        {R"({"id":21,"cmd":"doc.info","args":{"src":"/x.pdf","nested":)" + deep.substr(0, 50000) +
             std::string(50000, ']') + "}}",
         "io", 21},
        {"  {\"id\":22,\"cmd\":\"doc.info\",\"args\":{}}  \r", "bad_request", 22},
    };
    EngineProcess engine;
    for (const Row& row : rows) {
        // Cut to 80 characters for failure messages, since the longest rows run to 100000
        // characters and more.
        std::string shown = row.line.substr(0, 80);
        engine.writeRaw(row.line + "\n");
        // A marker request proves the line was handled: its reply arrives, and no other line for
        // a line that gets no reply.
        engine.send(99, wire::cmd::docInfo, {{"src", pdf}});
        // Starts with the marker and adds the row's own id when a reply is due. No row may use id
        // 99, or the set would hold one id for two replies.
        std::set<long long> ids{99};
        if (row.code) ids.insert(row.id);
        auto replies = collect(engine, ids);
        EXPECT_TRUE(replies[99]["ok"].get<bool>()) << shown;
        if (!row.code) continue;
        const json& reply = replies[row.id];
        // Indexing the map with an id that did not answer inserts a null value. This assertion
        // stops there, before the fields of a missing reply are read.
        ASSERT_TRUE(reply.is_object()) << shown;
        EXPECT_FALSE(reply["ok"].get<bool>()) << shown;
        EXPECT_EQ(reply["code"], *row.code) << shown;
        EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty()) << shown;
        // Matters for the row with 15.0: the reply has to carry the integer 15, not a
        // floating-point number.
        EXPECT_TRUE(reply["id"].is_number_integer()) << shown;
    }
    // The markers catch extra lines between rows; this short wait catches one that comes after the
    // last row.
    EXPECT_FALSE(engine.readLine(std::chrono::milliseconds(200))) << "a line nobody asked for";
}

TEST_F(ProtocolTest, FramingOfRequestLines) {
    EngineProcess engine;
    // dump() without an indent gives a single line and escapes line breaks inside strings, so the
    // added newline is the only one and ends the request.
    std::string a = json{{"id", 1}, {"cmd", wire::cmd::docInfo.name}, {"args", {{"src", pdf}}}}.dump() + "\n";
    std::string b = json{{"id", 2}, {"cmd", wire::cmd::docInfo.name}, {"args", {{"src", pdf}}}}.dump() + "\n";
    // Two requests in one write.
    engine.writeRaw(a + b);
    auto replies = collect(engine, {1, 2});
    EXPECT_TRUE(replies[1]["ok"].get<bool>());
    EXPECT_TRUE(replies[2]["ok"].get<bool>());
    // One request dribbled in byte by byte.
    std::string c = json{{"id", 3}, {"cmd", wire::cmd::docInfo.name}, {"args", {{"src", pdf}}}}.dump() + "\n";
    // The engine has to keep an unfinished line across many reads and act on it once the newline
    // arrives.
    for (char ch : c) engine.writeRaw(std::string(1, ch));
    EXPECT_TRUE(collect(engine, {3})[3]["ok"].get<bool>());
}

TEST_F(ProtocolTest, OverlongLineIsDroppedAndTheEngineKeepsServing) {
    EngineProcess engine;
    // 64u << 20 is 67108864 bytes, so the path alone is 100 bytes over the limit before the rest
    // of the request is counted.
    std::string huge = R"({"id":5,"cmd":"doc.info","args":{"src":")" + std::string((64u << 20) + 100, 'a') + "\"}}\n";
    engine.writeRaw(huge);
    // Sent right behind the long line, this shows that the engine skips to the newline and picks
    // up at the next request. A reply to id 5 read before this one would fail in collect as an
    // unexpected id.
    engine.send(6, wire::cmd::docInfo, {{"src", pdf}});
    auto replies = collect(engine, {6});
    EXPECT_TRUE(replies[6]["ok"].get<bool>());
    EXPECT_NE(engine.errorOutput().find("over 64 MiB"), std::string::npos);
}

TEST_F(ProtocolTest, LargeLineUnderTheLimitIsServed) {
    EngineProcess engine;
    // Recognised text for a long document arrives as one big line; 20 MB must be fine.
    json args = {{"src", pdf}, {"padding", std::string(20u << 20, 'x')}};
    // 20u << 20 is 20971520 bytes, well under the 64 MiB limit. The bulk sits in an extra
    // argument, and the request must still succeed with it.
    engine.send(7, wire::cmd::docInfo, args);
    EXPECT_TRUE(collect(engine, {7})[7]["ok"].get<bool>());
}

TEST_F(ProtocolTest, DocInfoPrintsExactlyOneReplyLine) {
    // Runs the engine in a shell pipe instead of through EngineProcess, so that the complete
    // standard output is seen, from start to exit. The log on standard error is thrown away.
    std::string out = fixtures::runCommand(
        "printf '%s\\n' " +
        fixtures::shellQuote(json{{"id", 1}, {"cmd", wire::cmd::docInfo.name}, {"args", {{"src", pdf}}}}.dump()) +
        " | " + fixtures::shellQuote(enginetest::enginePath()) + " 2>/dev/null");
    // Checked before parsing, because json::parse throws on a second line of output and would hide
    // what was printed.
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    json reply = json::parse(out);
    EXPECT_EQ(reply["id"], 1);
    ASSERT_TRUE(reply["ok"].get<bool>()) << out;
    EXPECT_EQ(reply["result"]["pages"].size(), 3u);
    EXPECT_EQ(reply["result"]["metadata"]["title"], "Fixture");
    EXPECT_GT(reply["result"]["bytes"].get<long long>(), 0);
}

TEST_F(ProtocolTest, ConcurrentRequestsGetRepliesWithTheirOwnIds) {
    // Files of different lengths, so each reply shows which request it answers.
    std::vector<std::string> files;
    for (int pages = 1; pages <= 6; ++pages) {
        // The file at index k has k + 1 pages, which is the count the check at the end of the test
        // expects.
        files.push_back(dir + "/pages-" + std::to_string(pages) + ".pdf");
        fixtures::writeTextPdf(files.back(), pages);
    }
    EngineProcess engine;
    std::string burst;
    std::set<long long> ids;
    // Sixty requests spread over six files and one missing path by id % 7. Id 100 gives 2, so it
    // asks for the three-page file; id 104 gives 6, so it asks for missing.pdf and must get "io".
    for (long long id = 100; id < 160; ++id) {
        int k = int(id % 7);
        json args = k < 6 ? json{{"src", files[size_t(k)]}} : json{{"src", dir + "/missing.pdf"}};
        burst += json{{"id", id}, {"cmd", wire::cmd::docInfo.name}, {"args", args}}.dump() + "\n";
        ids.insert(id);
    }
    // One write for the whole burst, so the requests reach the engine together and not one after
    // another's reply.
    engine.writeRaw(burst);
    auto replies = collect(engine, ids);
    ASSERT_EQ(replies.size(), ids.size());
    for (auto& [id, reply] : replies) {
        int k = int(id % 7);
        if (k == 6) {
            EXPECT_EQ(reply["code"], "io") << id;
        } else {
            ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
            EXPECT_EQ(reply["result"]["pages"].size(), size_t(k + 1)) << id;
        }
    }
}

TEST_F(ProtocolTest, QueryIsAnsweredWhileALongEditRuns) {
    EngineProcess engine;
    // Writing the bulky file compresses 48 MiB of noise: this takes far longer than a query.
    engine.send(1, wire::cmd::docSetMetadata,
                {{"src", bulky}, {"dst", dir + "/bulky-v2.pdf"}, {"metadata", {{"title", "T"}}}});
    engine.send(2, wire::cmd::securityRemove, {{"src", bulky}, {"dst", dir + "/bulky-plain.pdf"}});
    // Gives the two long jobs time to start, so the queries meet an engine that is already busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine.send(3, wire::cmd::docInfo, {{"src", pdf}});
    engine.send(4, wire::cmd::securityInspect, {{"src", pdf}});
    std::vector<long long> order;
    auto replies = collect(engine, {1, 2, 3, 4}, &order);
    for (auto& [id, reply] : replies) EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // Has to be an assertion that ends the test: the next check steps two places into order, which
    // needs that many entries.
    ASSERT_EQ(order.size(), 4u);
    // Both queries come back before either long job.
    EXPECT_EQ(std::set<long long>(order.begin(), order.begin() + 2), (std::set<long long>{3, 4}));
}

TEST_F(ProtocolTest, FinalSaveDoesNotQueueBehindTwoLongJobs) {
    EngineProcess engine;
    std::string small = dir + "/final-small.pdf";
    engine.send(1, wire::cmd::docSetMetadata,
                {{"src", bulky}, {"dst", dir + "/long-a.pdf"}, {"metadata", {{"title", "A"}}}});
    engine.send(2, wire::cmd::docSetMetadata,
                {{"src", bulky}, {"dst", dir + "/long-b.pdf"}, {"metadata", {{"title", "B"}}}});
    // A third long job, one more than the two that can run at once, so there is also a waiting job
    // for the final save to overtake.
    engine.send(3, wire::cmd::securityRemove, {{"src", bulky}, {"dst", dir + "/long-c.pdf"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine.send(4, wire::cmd::docSaveFinal, {{"src", pdf}, {"dst", small}});
    std::vector<long long> order;
    auto replies = collect(engine, {1, 2, 3, 4}, &order);
    ASSERT_EQ(order.size(), 4u);
    // The save was sent last and must still answer first. The order of the three long jobs among
    // themselves is left open.
    EXPECT_EQ(order.front(), 4);
    EXPECT_TRUE(replies[4]["ok"].get<bool>()) << replies[4].dump();
}

TEST_F(ProtocolTest, TerminationDuringALongRequestLeavesNoTemporaryFile) {
    // A folder used by this test alone, so whatever is found in it came from this request.
    fixtures::ScratchDir scratch("sigterm");
    const std::string& out = scratch.path();
    EngineProcess engine;
    engine.send(1, wire::cmd::docSetMetadata,
                {{"src", bulky}, {"dst", out + "/next.pdf"}, {"metadata", {{"title", "T"}}}});
    // Wait until the engine is writing its temporary file, then stop it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (enginetest::tempLeftovers(out).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(enginetest::tempLeftovers(out).empty()) << "the request never started writing";
    engine.signal(SIGTERM);
    // 143 is 128 + 15, the usual exit status for a process ended by SIGTERM (signal 15).
    EXPECT_EQ(engine.wait(std::chrono::seconds(5)), 143);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(fixtures::listDir(out).empty()) << fixtures::listDir(out).front();
}

TEST_F(ProtocolTest, TerminationDuringALongExportLeavesNoTemporaryFile) {
    fixtures::ScratchDir scratch("sigterm-export");
    const std::string& out = scratch.path();
    EngineProcess engine;
    // With 600 pages at 150 dpi the export is still far from its end when the first data appears.
    engine.send(1, wire::cmd::exportImages, exportArgs(longPdf(), out, 150));
    ASSERT_TRUE(waitForWrittenTemporary(out)) << "the export never wrote a page";
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(std::chrono::seconds(5)), 143);
    // Lists the whole folder, not just temporary names, so pages that were already finished before
    // the signal must be gone as well.
    auto left = fixtures::listDir(out);
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
}

TEST_F(ProtocolTest, StoppedMultiFileOutputsLeaveNoPieceAndNoReplyButStopped) {
    // Sixty pictures of noise (each takes a moment to write), and ten thousand pages to split one
    // by one. Stopped while their files appear, they leave none of them; after SIGTERM nothing
    // more is replied, after the quit line only that the request was stopped.
    static const std::string pictures = [] {
        std::string p = dir + "/pictures.pdf";
        fixtures::RawPdf raw;
        std::string names, draw;
        // Start value of a xorshift generator. It must not be zero, because shifts and
        // exclusive-ors of zero stay zero and the picture would be plain black. Being fixed, it
        // gives the same pictures on each run.
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 60; ++i) {
            std::string pixels(256 * 256 * 3, '\0');
            // Steps the generator once per byte and keeps the low eight bits. s is declared
            // outside the loop over the pictures, so each one continues the sequence and has its
            // own pixels: 256 * 256 * 3 = 196608 bytes that hardly compress.
            for (char& c : pixels) s ^= s << 13, s ^= s >> 7, s ^= s << 17, c = char(s);
            int image = raw.addStream(pixels,
                                      "/Type /XObject /Subtype /Image /Width 256 /Height 256 "
                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8");
            names += "/Im" + std::to_string(i) + " " + fixtures::RawPdf::ref(image) + " ";
            // Draws each picture 50 points wide and high, 10 points further up than the last;
            // across, the steps start again after fifty. Picture 55 lands at 50, 550.
            draw += "q 50 0 0 50 " + std::to_string(10 * (i % 50)) + " " + std::to_string(10 * i) + " cm /Im" +
                    std::to_string(i) + " Do Q ";
        }
        raw.addPage(draw, "/Resources << /XObject << " + names + ">> >>");
        raw.save(p);
        return p;
    }();
    static const std::string manyPages = [] {
        std::string p = dir + "/ten-thousand.pdf";
        fixtures::writeTextPdf(p, 10000);
        return p;
    }();
    struct Row {
        const char* name;
        wire::Command cmd;
        // A function rather than fixed arguments, because each trial makes a new folder and the
        // request has to name it.
        std::function<json(const std::string& folder)> args;
        bool sigterm;
    };
    auto exportAll = [](const std::string& folder) { return json{{"src", pictures}, {"out_dir", folder}}; };
    // With "every" at 1 each page becomes its own file, so there are many finished pieces to take
    // back when the request stops.
    auto split = [](const std::string& folder) {
        return json{{"src", manyPages}, {"outdir", folder}, {"base", "Part"}, {"every", 1}};
    };
    const Row rows[] = {
        {"pictures, SIGTERM", wire::cmd::imagesExportAll, exportAll, true},
        {"pictures, quit", wire::cmd::imagesExportAll, exportAll, false},
        {"split, SIGTERM", wire::cmd::pagesSplit, split, true},
        {"split, quit", wire::cmd::pagesSplit, split, false},
    };
    for (const Row& r : rows) {
        for (int trial = 0; trial < 2; ++trial) {
            SCOPED_TRACE(std::string(r.name) + " trial " + std::to_string(trial));
            fixtures::ScratchDir scratch("stopped-pieces");
            const std::string& out = scratch.path();
            EngineProcess engine;
            engine.send(1, r.cmd, r.args(out));
            // Stopped once trial + 1 pieces are finished.
            auto finished = [&] {
                // Names that start with a dot are not counted, so work in progress does not pass
                // for a finished piece.
                size_t n = 0;
                for (const auto& name : fixtures::listDir(out)) n += name[0] != '.';
                return n;
            };
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            // Trial 0 waits for one finished piece and trial 1 for two, so the stop comes at two
            // different points of the same job.
            while (finished() <= size_t(trial) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GT(finished(), size_t(trial)) << "no piece was finished";
            if (r.sigterm)
                engine.signal(SIGTERM);
            else
                engine.writeRaw("{\"cmd\": \"quit\"}\n");
            // Reads until the engine has no more lines to give, so that a late reply is seen
            // before the exit status is checked.
            std::vector<json> replies;
            while (auto line = engine.readLine(std::chrono::seconds(10))) replies.push_back(json::parse(*line));
            EXPECT_EQ(engine.wait(std::chrono::seconds(5)), r.sigterm ? 143 : 0);
            if (r.sigterm) {
                EXPECT_TRUE(replies.empty()) << replies.front().dump();
            }
            // After the quit line the request may have been answered, and then the code must be
            // "stopped". After SIGTERM the list is already known to be empty, or has been
            // reported.
            for (const json& reply : replies) EXPECT_EQ(reply["code"], "stopped") << reply.dump();
            auto left = fixtures::listDir(out);
            EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
        }
    }
}

TEST_F(ProtocolTest, AStoppedOfficeExportLeavesNeitherItsPackageNorItsSpool) {
    // Forty pages that are each a picture of noise: as slides of page pictures they make more
    // picture bytes than a package keeps in memory, so the spool file beside the package is in use
    // when the export is stopped.
    static const std::string noisy = [] {
        std::string p = dir + "/noise-pages.pdf";
        fixtures::RawPdf raw;
        // 300 * 300 * 3 = 270000 bytes of pixels. They are stored once and drawn by all forty
        // pages, so the source stays small while the slides add up to about 10.8 million bytes
        // before compression.
        std::string pixels(300 * 300 * 3, '\0');
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (char& c : pixels) s ^= s << 13, s ^= s >> 7, s ^= s << 17, c = char(s);
        int image = raw.addStream(pixels,
                                  "/Type /XObject /Subtype /Image /Width 300 /Height 300 "
                                  "/ColorSpace /DeviceRGB /BitsPerComponent 8");
        for (int i = 0; i < 40; ++i)
            raw.addPage("q 200 0 0 200 0 0 cm /Im0 Do Q",
                        "/Resources << /XObject << /Im0 " + fixtures::RawPdf::ref(image) + " >> >>", "[0 0 200 200]");
        raw.save(p);
        return p;
    }();
    for (bool sigterm : {true, false}) {
        SCOPED_TRACE(sigterm ? "SIGTERM" : "quit");
        fixtures::ScratchDir scratch("stopped-package");
        const std::string& out = scratch.path();
        EngineProcess engine;
        engine.send(1, wire::cmd::exportPptx, {{"src", noisy}, {"out", out + "/slides.pptx"}, {"mode", "image"}});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for two temporary files, the package and its spool. Stopping at the first one
        // would not show that the spool is removed too.
        while (enginetest::tempLeftovers(out).size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(enginetest::tempLeftovers(out).size(), 2u) << "the package and its spool were never both there";
        if (sigterm)
            engine.signal(SIGTERM);
        else
            engine.writeRaw("{\"cmd\": \"quit\"}\n");
        std::vector<json> replies;
        while (auto line = engine.readLine(std::chrono::seconds(10))) replies.push_back(json::parse(*line));
        EXPECT_EQ(engine.wait(std::chrono::seconds(5)), sigterm ? 143 : 0);
        if (sigterm) {
            EXPECT_TRUE(replies.empty()) << replies.front().dump();
        } else {
            // Stricter than in the test of the multi-file outputs: after the quit line exactly one
            // reply is due, for the one request sent.
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0]["code"], "stopped") << replies[0].dump();
        }
        auto left = fixtures::listDir(out);
        EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
    }
}

TEST_F(ProtocolTest, EndOfInputLetsEveryRequestFinishAndReply) {
    // A script's way of using the engine: its requests, then the end of its input.
    json exportRequest = {{"id", 1}, {"cmd", wire::cmd::exportImages.name}};
    json infoRequest = {{"id", 2}, {"cmd", wire::cmd::docInfo.name}, {"args", {{"src", pdf}}}};
    // Repeated because the outcome depends on timing: the input ends while the export is still
    // working, and a reply lost now and then could slip through a single run.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fixtures::ScratchDir scratch("end-of-input");
        // Three pages at 400 dpi: about a second of work.
        exportRequest["args"] = exportArgs(pdf, scratch.path(), 400);
        // printf ends after the two lines and closes the pipe, so the engine meets the end of its
        // input straight away. runCommand returns what was printed up to the engine's exit.
        std::string out = fixtures::runCommand("printf '%s\\n%s\\n' " + fixtures::shellQuote(exportRequest.dump()) +
                                               " " + fixtures::shellQuote(infoRequest.dump()) + " | " +
                                               fixtures::shellQuote(enginetest::enginePath()) + " 2>/dev/null");
        std::map<long long, json> replies;
        size_t start = 0;
        // Takes the output apart at its newlines. A last piece without a newline is not counted,
        // so a reply cut off in the middle shows up as a missing one.
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
            json reply = json::parse(out.substr(start, nl - start), nullptr, false);
            ASSERT_TRUE(reply.is_object()) << out;
            replies[reply.value("id", 0LL)] = reply;
        }
        ASSERT_EQ(replies.size(), 2u) << out;
        EXPECT_TRUE(replies[1]["ok"].get<bool>()) << replies[1].dump();
        EXPECT_TRUE(replies[2]["ok"].get<bool>()) << replies[2].dump();
        // The exact list proves two things: all three pages were written, and no temporary file
        // stayed beside them.
        EXPECT_EQ(fixtures::listDir(scratch.path()), (std::vector<std::string>{"p-1.png", "p-2.png", "p-3.png"}));
    }
}

TEST_F(ProtocolTest, QuitLineStopsRunningAndWaitingRequests) {
    fixtures::ScratchDir a("quit-a"), b("quit-b"), c("quit-c");
    EngineProcess engine;
    // Two work-lane jobs run at once; the third waits for a free slot.
    engine.send(1, wire::cmd::exportImages, exportArgs(longPdf(), a.path(), 150));
    engine.send(2, wire::cmd::exportImages, exportArgs(longPdf(), b.path(), 150));
    engine.send(3, wire::cmd::exportImages, exportArgs(longPdf(), c.path(), 150));
    ASSERT_TRUE(waitForWrittenTemporary(a.path())) << "the export never wrote a page";
    engine.writeRaw("{\"cmd\": \"quit\"}\n");
    std::map<long long, json> replies;
    // The loop ends when no further line comes, instead of after three replies, so it takes
    // whatever the engine sends before it exits.
    while (auto line = engine.readLine(std::chrono::seconds(10))) {
        json reply = json::parse(*line);
        replies[reply.value("id", 0LL)] = reply;
    }
    EXPECT_EQ(engine.wait(std::chrono::seconds(5)), 0);
    // The waiting request must be answered too, although it had no slot when the quit line came.
    ASSERT_EQ(replies.size(), 3u);
    for (auto& [id, reply] : replies) {
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["code"], "stopped") << reply.dump();
        EXPECT_NE(reply.value("error", "").find("stopped"), std::string::npos) << reply.dump();
    }
    for (const auto* folder : {&a, &b, &c}) EXPECT_TRUE(fixtures::listDir(folder->path()).empty()) << folder->path();
    // The log says what became of each request.
    std::string log = engine.errorOutput();
    // The space added to each text closes the command name, so a longer name that merely starts
    // the same way does not match.
    for (const char* id : {"#1 export.images", "#2 export.images", "#3 export.images"})
        EXPECT_NE(log.find(std::string(id) + " "), std::string::npos) << id << " in " << log;
    // Being stopped is an expected end of a request and must not be logged as an internal error.
    EXPECT_EQ(log.find("fail:internal"), std::string::npos) << log;
}

TEST_F(ProtocolTest, QuitLineAndEndOfInputEndTheProcess) {
    {
        EngineProcess engine;
        engine.writeRaw("{\"cmd\": \"quit\"}\n");
        EXPECT_EQ(engine.wait(std::chrono::seconds(3)), 0);
    }
    {
        EngineProcess engine;
        // Closing the input with no request pending is the other way to end the engine, and it
        // gives the same exit status as the quit line.
        engine.closeInput();
        EXPECT_EQ(engine.wait(std::chrono::seconds(3)), 0);
    }
    {
        // Quitting while a long job runs: the job is abandoned and its temporary file removed.
        fixtures::ScratchDir scratch("quit");
        const std::string& out = scratch.path();
        EngineProcess engine;
        engine.send(1, wire::cmd::securityRemove, {{"src", bulky}, {"dst", out + "/plain.pdf"}});
        // Sent at once, without waiting for the job to write, so the quit may arrive at any early
        // stage of it, even before a temporary file exists.
        engine.writeRaw("{\"cmd\": \"quit\"}\n");
        EXPECT_EQ(engine.wait(std::chrono::seconds(4)), 0);
        EXPECT_TRUE(enginetest::tempLeftovers(out).empty());
    }
}

TEST_F(ProtocolTest, DamagedInputPrintsNothingButReplyLines) {
    fixtures::ScratchDir scratch("damaged-stdout");
    const std::string& out = scratch.path();
    EngineProcess engine;
    std::set<long long> ids;
    long long id = 1;
    // Five requests go out for each damaged file, two that read and three that write, and all of
    // them are sent before any reply is read.
    for (const auto& f : fixtures::damagedFixtures()) {
        std::string path = dir + "/" + f.name + ".pdf";
        fixtures::writeDamagedPdf(f.damage, path);
        for (const wire::Command& cmd : {wire::cmd::docInfo, wire::cmd::securityInspect}) {
            engine.send(id, cmd, {{"src", path}});
            // The id is used and then raised, so ids stay unique over all files and commands, as
            // collect demands.
            ids.insert(id++);
        }
        for (const wire::Command& cmd :
             {wire::cmd::docSaveFinal, wire::cmd::securityRemove, wire::cmd::docSetMetadata}) {
            // The three commands share one set of arguments. The command name is part of dst, so
            // requests on the same file that run side by side do not write to the same output.
            json args = {{"src", path},
                         {"dst", out + "/" + f.name + "-" + std::string(cmd.name) + ".pdf"},
                         {"metadata", {{"title", "x"}}}};
            engine.send(id, cmd, args);
            ids.insert(id++);
        }
    }
    auto replies = collect(engine, ids);  // fails on any stdout line that is not one of our replies
    // Only the number of replies is checked, not whether they succeeded: a damaged file may be
    // repaired or refused, but each request is answered once.
    EXPECT_EQ(replies.size(), ids.size());
    EXPECT_FALSE(engine.readLine(std::chrono::milliseconds(200)));
    // The libraries did complain; their words went to the log.
    std::string log = engine.errorOutput();
    // Without a warning in the log the test would prove little, as the libraries might have had
    // nothing to print in the first place.
    EXPECT_NE(log.find("warning"), std::string::npos) << log;
}

}  // namespace
