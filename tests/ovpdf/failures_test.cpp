// Every bad request gets its failure reply, nothing is written, and the engine keeps serving: one
// table of (command, broken argument) over the foundation's commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/damaged_fixtures.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// One entry of the command table. The `writes` flag decides two things in the loop below: whether
// the request gets a "dst", and whether the rows that break "dst" are run for this command.
struct Command {
    wire::Command cmd;
    bool writes;  // takes "dst"
};

// Every command here is run against every row that applies to it. A command that needs more than
// "src", "password" and "dst" must also have that argument filled in inside the loop. Otherwise
// its reply may be about the missing extra argument and not about the one the row breaks.
const Command kCommands[] = {
    {wire::cmd::docInfo, false},       {wire::cmd::securityInspect, false}, {wire::cmd::docSetMetadata, true},
    {wire::cmd::docSaveFinal, true},   {wire::cmd::securityRemove, true},   {wire::cmd::annotsList, false},
    {wire::cmd::linksList, false},     {wire::cmd::annotsDeleteAll, true},  {wire::cmd::linksDetect, true},
    {wire::cmd::formsDetect, true},    {wire::cmd::annotsFlatten, true},    {wire::cmd::formsFlatten, true},
    {wire::cmd::optimizeAudit, false}, {wire::cmd::optimizeSpace, false},   {wire::cmd::optimizeFonts, false},
    {wire::cmd::optimizeRun, true},    {wire::cmd::optimizeSave, true},     {wire::cmd::objectsList, false},
};

// One way to spoil a request that is otherwise complete, with the reply it must produce.
struct Row {
    std::string what;
    bool forWriters;  // only for commands that take "dst"
    // Edits the finished arguments in place, so it can erase a key as well as replace its value.
    std::function<void(json& args)> breakIt;
    std::string code;
    // When empty, only the code is compared, and the reply must still carry some error text.
    std::string message;  // exact when not empty
};

TEST(Failures, EveryBrokenArgumentGetsItsFailureAndNothingIsWritten) {
    // Inputs and outputs live in separate folders, so the inputs can be hashed as a set and the
    // output folder can be compared with an exact listing.
    fixtures::ScratchDir in("failures-in"), out("failures-out");
    std::string good = in / "good.pdf", locked = in / "locked.pdf", aFile = in / "a-file";
    fixtures::writeTextPdf(good, 2);
    fixtures::writeLockedPdf(fixtures::lockedFixture(fixtures::Lock::Aes128UserOwner), locked);
    fixtures::writeFile(aFile, "not a folder");
    // Maps the fixture's name to its path. The names later become the labels of the "open" rows.
    std::map<std::string, std::string> damaged;
    for (const auto& d : fixtures::damagedFixtures()) {
        if (d.damage == fixtures::Damage::XrefShifted || d.damage == fixtures::Damage::ContentFlipped)
            continue;  // repairable
        damaged[d.name] = in / (std::string(d.name) + ".pdf");
        fixtures::writeDamagedPdf(d.damage, damaged[d.name]);
    }
    ::mkdir((out / "existing-folder.pdf").c_str(), 0755);
    // Mode 0555 lets the folder be listed and entered but takes no new entries. Write permission
    // is put back at the end of the test.
    std::string readOnly = out / "read-only";
    ::mkdir(readOnly.c_str(), 0555);

    // The password rows also switch "src" to the locked file, because the default file opens with
    // an empty password. A missing and an empty password must give the same message, while a wrong
    // one gets its own. The lambdas capture the local paths by reference, so the rows must not
    // outlive this test body.
    std::vector<Row> rows = {
        {"src missing", false, [](json& a) { a.erase("src"); }, "bad_request", "The request is missing “src”."},
        {"src not text", false, [](json& a) { a["src"] = 5; }, "bad_request", "“src” must be text."},
        {"src relative", false, [](json& a) { a["src"] = "good.pdf"; }, "bad_request",
         "“src” must be an absolute path."},
        {"src does not exist", false, [&](json& a) { a["src"] = in / "gone.pdf"; }, "io", ""},
        {"src is a folder", false, [&](json& a) { a["src"] = in.path(); }, "io", ""},
        {"password not text", false, [&](json& a) { a["src"] = locked, a["password"] = 42; }, "bad_request",
         "“password” must be text."},
        {"password missing", false, [&](json& a) { a["src"] = locked, a.erase("password"); }, "password",
         "This PDF needs its password to open."},
        {"password empty", false, [&](json& a) { a["src"] = locked, a["password"] = ""; }, "password",
         "This PDF needs its password to open."},
        {"password wrong", false, [&](json& a) { a["src"] = locked, a["password"] = "nope"; }, "password",
         "The password is not correct."},
        {"dst missing", true, [](json& a) { a.erase("dst"); }, "bad_request", "The request is missing “dst”."},
        {"dst relative", true, [](json& a) { a["dst"] = "out.pdf"; }, "bad_request",
         "“dst” must be an absolute file path."},
        {"dst is a folder path", true, [&](json& a) { a["dst"] = out.path() + "/"; }, "bad_request", ""},
        {"dst names a folder", true, [&](json& a) { a["dst"] = out / "existing-folder.pdf"; }, "io", ""},
        {"dst under a file", true, [&](json& a) { a["dst"] = aFile + "/out.pdf"; }, "io", ""},
    };
    if (::geteuid() != 0)  // permissions do not bind root
        rows.push_back(
            {"dst in a read-only folder", true, [&](json& a) { a["dst"] = readOnly + "/out.pdf"; }, "io", ""});
    // The path is copied with an init-capture because C++17 does not let a lambda capture a
    // structured binding by name.
    for (const auto& [name, path] : damaged)
        rows.push_back({"src " + name, false, [p = path](json& a) { a["src"] = p; }, "open",
                        "This file could not be opened as a PDF."});

    // A single process serves all the requests, so damage that one bad request does to its state
    // can show up in a later reply.
    EngineProcess engine;
    // Taken after the last fixture is written and before the first request, so a difference at the
    // end can only come from the requests.
    std::map<std::string, std::string> hashes;
    for (const std::string& f : fixtures::listDir(in.path())) hashes[f] = fixtures::sha256File(in / f);
    // Counts across all commands and rows, so no two requests share an output path. The first
    // writing command gets result-0.pdf for its first row and result-1.pdf for its second.
    int n = 0;
    for (const Command& cmd : kCommands) {
        for (const Row& row : rows) {
            if (row.forWriters && !cmd.writes) continue;
            SCOPED_TRACE(std::string(cmd.cmd.name) + ": " + row.what);
            // The starting request is valid for the good file; exactly one row then breaks it.
            json args = {{"src", good}, {"password", ""}};
            if (cmd.writes) args["dst"] = out / ("result-" + std::to_string(n++) + ".pdf");
            // The next three lines complete the requests of commands that take an extra argument,
            // which leaves the row's change as the only fault.
            if (cmd.cmd == wire::cmd::docSetMetadata) args["metadata"] = {{"title", "T"}};
            if (cmd.cmd == wire::cmd::optimizeRun) args["preset"] = "balanced";
            if (cmd.cmd == wire::cmd::optimizeSave) args["settings"] = enginetest::noChangeOptimizeSettings();
            // Has to come after all the arguments are set, or a row that erases or replaces "dst"
            // would be overwritten.
            row.breakIt(args);
            json reply = engine.call(cmd.cmd, args);
            EXPECT_EQ(reply["ok"], false) << reply.dump();
            EXPECT_EQ(reply["code"], row.code) << reply.dump();
            if (!row.message.empty()) {
                EXPECT_EQ(reply["error"], row.message);
            }
            // The default turns an absent "error" key into an empty string, so a reply without any
            // text fails here too.
            EXPECT_FALSE(reply.value("error", std::string()).empty());
        }
        // Still serving.
        EXPECT_EQ(engine.call(wire::cmd::docInfo, {{"src", good}})["ok"], true);
    }
    // A failed command must leave its source, and every other input, byte for byte as it was.
    for (const auto& [f, hash] : hashes) EXPECT_EQ(fixtures::sha256File(in / f), hash) << f << " changed";
    // Only the two folders made by the test may be there. Any result-N.pdf, or another leftover
    // that the listing reports, breaks the equality.
    EXPECT_EQ(fixtures::listDir(out.path()), (std::vector<std::string>{"existing-folder.pdf", "read-only"}));
    EXPECT_TRUE(fixtures::listDir(readOnly).empty());
    ::chmod(readOnly.c_str(), 0755);
}

// Page indexes in requests start at zero, while messages count from one: index 2 is reported as
// "Page 3". A negative index has no such page number, so it is quoted as sent, with the words
// "Page index".
TEST(Failures, PageOutsideTheDocumentIsNamedAsAsked) {
    fixtures::ScratchDir dir("failures-page");
    std::string src = dir / "src.pdf", other = dir / "other.pdf";
    fixtures::writeTextPdf(src, 2);
    fixtures::writeTextPdf(other, 1);
    // Each row holds just the arguments particular to its command; the loop adds "src" and "dst".
    // The row with 4503599627370496 does not fit in 32 bits, so its exact successor in the message
    // shows that the index is not narrowed on the way. The "file_pages" row must name the inserted
    // file, not the source.
    const struct {
        wire::Command cmd;
        json args;
        std::string message;
    } rows[] = {
        {wire::cmd::linksList, {{"page", -1}}, "Page index -1 does not exist; this PDF has 2 pages."},
        {wire::cmd::linksList, {{"page", 2}}, "Page 3 does not exist; this PDF has 2 pages."},
        {wire::cmd::annotsList, {{"page", -7}}, "Page index -7 does not exist; this PDF has 2 pages."},
        {wire::cmd::linksList,
         {{"page", 4503599627370496LL}},
         "Page 4503599627370497 does not exist; this PDF has 2 pages."},
        {wire::cmd::pagesRotate,
         {{"pages", {0, -1}}, {"angle", 90}},
         "Page index -1 does not exist; this PDF has 2 pages."},
        {wire::cmd::pagesMove, {{"pages", {0}}, {"to", -1}}, "Page index -1 does not exist; this PDF has 2 pages."},
        {wire::cmd::pagesInsertBlank, {{"at", -1}}, "Page index -1 does not exist; this PDF has 2 pages."},
        {wire::cmd::pagesInsertFile,
         {{"at", -2}, {"file", other}},
         "Page index -2 does not exist; this PDF has 2 pages."},
        {wire::cmd::pagesReplace,
         {{"pages", {0}}, {"file", other}, {"file_pages", {-1}}},
         "Page index -1 does not exist in “other.pdf”."},
        {wire::cmd::textParagraphs, {{"page", 2}}, "Page 3 does not exist; this PDF has 2 pages."},
        {wire::cmd::textAdd,
         {{"page", 5}, {"rect", {10, 10, 100, 40}}, {"text", "x"}, {"style", enginetest::plainTextStyle()}},
         "Page 6 does not exist; this PDF has 2 pages."},
        {wire::cmd::ocrApply,
         {{"results", {{{"page", -1}, {"lines", json::array()}}}}},
         "Page index -1 does not exist; this PDF has 2 pages."},
    };
    EngineProcess engine;
    for (const auto& row : rows) {
        json args = row.args;
        args["src"] = src;
        // All rows share this path, so the single check after the loop covers every command.
        args["dst"] = dir / "dst.pdf";
        json reply = engine.call(row.cmd, args);
        EXPECT_EQ(reply["code"], "page") << row.cmd.name << " " << reply.dump();
        EXPECT_EQ(reply["error"], row.message) << row.cmd.name << " " << row.args.dump();
    }
    EXPECT_FALSE(fixtures::fileExists(dir / "dst.pdf"));
}

// Covers the type checks on the "metadata" argument itself and on the entries inside it.
TEST(Failures, MetadataArgumentTable) {
    fixtures::ScratchDir dir("failures-metadata");
    std::string src = dir / "src.pdf";
    fixtures::writeTextPdf(src, 1);
    // The null in the first row stands for leaving the argument out. A null inside the object is
    // different: "author" set to null counts as a wrong type, not as an absent entry.
    const std::pair<json, std::string> rows[] = {
        {json(), "The request is missing “metadata”."},
        {json("Title"), "“metadata” must be an object."},
        {json::array({"title"}), "“metadata” must be an object."},
        {json{{"title", 5}}, "“title” must be text."},
        {json{{"author", nullptr}}, "“author” must be text."},
        {json{{"keywords", json::array()}}, "“keywords” must be text."},
    };
    EngineProcess engine;
    for (const auto& [metadata, message] : rows) {
        json args = {{"src", src}, {"dst", dir / "dst.pdf"}};
        // Leaves the key out entirely for the null row, which is what yields the "missing"
        // message.
        if (!metadata.is_null()) args["metadata"] = metadata;
        json reply = engine.call(wire::cmd::docSetMetadata, args);
        EXPECT_EQ(reply["code"], "bad_request") << metadata.dump();
        EXPECT_EQ(reply["error"], message) << metadata.dump();
    }
    EXPECT_FALSE(fixtures::fileExists(dir / "dst.pdf"));
}

}  // namespace
