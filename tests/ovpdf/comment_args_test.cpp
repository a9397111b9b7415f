// Refused requests of the comment, form, link and video commands: the failure code the editor
// shows, and no output written.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "fixtures/pdf_builder.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// Sends a table of bad requests to one engine process and holds each reply to the same four
// checks: not ok, the row's code, a message, and no output file. A row gives only the arguments
// specific to its command; the loop adds the same readable source and the same output path, so a
// refusal comes from the row itself. The directory listing at the end covers the whole run.
TEST(CommentArgs, BadRequestsFailCleanly) {
    std::string dir = fixtures::makeTempDir("comment-args");
    std::string src = dir + "/src.pdf";
    fixtures::writeTextPdf(src, 2);
    // Four bytes of text are enough here, because the one row that names this file is refused for
    // its page, not for its content.
    std::string video = dir + "/v.mp4";
    fixtures::writeFile(video, "data");
    struct Row {
        wire::Command cmd;
        json args;
        std::string code;
    };
    // Pages count from 0 and the source has two, so page 3, page 5 and dest_page 7 lie past the
    // end and -1 before the start. The paths that expect "io" name files the test does not create.
    const Row rows[] = {
        {wire::cmd::annotsList, {{"page", 5}}, "page"},
        {wire::cmd::annotsUpdate, {{"page", 0}, {"xref", 999}, {"rect", {1, 1, 9, 9}}}, "not_found"},
        {wire::cmd::annotsUpdate, {{"page", 0}, {"xref", 1}}, "bad_request"},
        {wire::cmd::annotsUpdate, {{"page", 0}, {"xref", 1}, {"contents", "x"}, {"opacity", 3}}, "bad_request"},
        {wire::cmd::annotsReply, {{"page", 0}, {"xref", 999}, {"contents", "x"}, {"author", ""}}, "not_found"},
        {wire::cmd::annotsDelete, {{"page", 0}, {"xrefs", json::array()}}, "bad_request"},
        {wire::cmd::annotsDelete, {{"page", 0}, {"xrefs", {"a"}}}, "bad_request"},
        {wire::cmd::annotsAdd,
         {{"page", 0}, {"kind", "file"}, {"point", {1, 1}}, {"file", dir + "/missing.txt"}},
         "io"},
        {wire::cmd::annotsAdd,
         {{"page", 0}, {"kind", "freetext"}, {"rect", {0, 0, 50, 50}}, {"size", 900}},
         "bad_request"},
        {wire::cmd::annotsAdd, {{"page", 0}, {"kind", "line"}, {"points", {{1, 1}}}}, "bad_request"},
        {wire::cmd::annotsAdd,
         {{"page", 0}, {"kind", "rect"}, {"rect", {0, 0, 50, 50}}, {"color", "blue"}},
         "bad_request"},
        {wire::cmd::formsList, {{"page", -1}}, "page"},
        {wire::cmd::formsAdd, {{"page", 0}, {"type", "slider"}, {"rect", {0, 0, 50, 50}}}, "bad_request"},
        {wire::cmd::formsAdd, {{"page", 0}, {"type", "text"}, {"rect", {0, 0, 3, 50}}}, "bad_request"},
        {wire::cmd::formsAdd, {{"page", 0}, {"type", "radio"}, {"rect", {0, 0, 20, 20}}}, "bad_request"},
        {wire::cmd::formsUpdate, {{"page", 0}, {"xref", 1}, {"rect", {0, 0, 20, 20}}}, "not_found"},
        {wire::cmd::formsUpdate, {{"page", 0}, {"xref", 1}, {"name", ""}}, "bad_request"},
        {wire::cmd::formsDelete, {{"page", 0}, {"xrefs", {12345}}}, "not_found"},
        {wire::cmd::formsSetValues, {{"values", "Text1"}}, "bad_request"},
        {wire::cmd::linksAdd, {{"page", 0}, {"rect", {0, 0, 50, 50}}, {"dest_page", 7}}, "page"},
        {wire::cmd::linksAdd, {{"page", 0}, {"rect", {0, 0, 50, 50}}, {"uri", ""}}, "bad_request"},
        {wire::cmd::linksUpdate, {{"page", 0}, {"rect", {0, 0, 50, 50}}}, "bad_request"},
        {wire::cmd::linksDelete, {{"page", 0}, {"rects", {{1, 2}}}}, "bad_request"},
        {wire::cmd::mediaAddVideo, {{"page", 0}, {"rect", {0, 0, 50, 50}}, {"video", dir + "/none.mp4"}}, "io"},
        {wire::cmd::mediaAddVideo, {{"page", 3}, {"rect", {0, 0, 50, 50}}, {"video", video}}, "page"},
        {wire::cmd::mediaExtractVideo, {{"page", 0}, {"xref", 1}, {"out_dir", "relative/media"}}, "bad_request"},
    };
    // One process takes the rows in turn, so a refusal must also leave it able to answer the next
    // request.
    EngineProcess engine;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cmd.name) + " " + row.args.dump());
        std::string dst = dir + "/out.pdf";
        // The rows are const, so the shared paths go into a copy.
        json args = row.args;
        args["src"] = src;
        args["dst"] = dst;
        json reply = engine.call(row.cmd, args);
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["code"], row.code) << reply.dump();
        // The default makes a missing message fail just like an empty one.
        EXPECT_FALSE(reply.value("error", "").empty());
        EXPECT_FALSE(fixtures::fileExists(dst));
    }
    // Comparing the full listing also catches leftovers under other names, such as a temporary
    // file beside the output.
    EXPECT_EQ(fixtures::listDir(dir), (std::vector<std::string>{"src.pdf", "v.mp4"}));
}

}  // namespace
