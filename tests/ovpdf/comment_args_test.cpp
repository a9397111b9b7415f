// Refused requests of the comment, form, link and video commands: the failure code the editor
// shows, and no output written.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "fixtures/pdf_builder.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

TEST(CommentArgs, BadRequestsFailCleanly) {
    std::string dir = fixtures::makeTempDir("comment-args");
    std::string src = dir + "/src.pdf";
    fixtures::writeTextPdf(src, 2);
    std::string video = dir + "/v.mp4";
    fixtures::writeFile(video, "data");
    struct Row {
        std::string cmd;
        json args;
        std::string code;
    };
    const Row rows[] = {
        {"annots.list", {{"page", 5}}, "page"},
        {"annots.update", {{"page", 0}, {"xref", 999}, {"rect", {1, 1, 9, 9}}}, "not_found"},
        {"annots.update", {{"page", 0}, {"xref", 1}}, "bad_request"},
        {"annots.update", {{"page", 0}, {"xref", 1}, {"contents", "x"}, {"opacity", 3}}, "bad_request"},
        {"annots.reply", {{"page", 0}, {"xref", 999}, {"contents", "x"}, {"author", ""}}, "not_found"},
        {"annots.delete", {{"page", 0}, {"xrefs", json::array()}}, "bad_request"},
        {"annots.delete", {{"page", 0}, {"xrefs", {"a"}}}, "bad_request"},
        {"annots.add", {{"page", 0}, {"kind", "file"}, {"point", {1, 1}}, {"file", dir + "/missing.txt"}}, "io"},
        {"annots.add", {{"page", 0}, {"kind", "freetext"}, {"rect", {0, 0, 50, 50}}, {"size", 900}}, "bad_request"},
        {"annots.add", {{"page", 0}, {"kind", "line"}, {"points", {{1, 1}}}}, "bad_request"},
        {"annots.add", {{"page", 0}, {"kind", "rect"}, {"rect", {0, 0, 50, 50}}, {"color", "blue"}}, "bad_request"},
        {"forms.list", {{"page", -1}}, "page"},
        {"forms.add", {{"page", 0}, {"type", "slider"}, {"rect", {0, 0, 50, 50}}}, "bad_request"},
        {"forms.add", {{"page", 0}, {"type", "text"}, {"rect", {0, 0, 3, 50}}}, "bad_request"},
        {"forms.add", {{"page", 0}, {"type", "radio"}, {"rect", {0, 0, 20, 20}}}, "bad_request"},
        {"forms.update", {{"page", 0}, {"xref", 1}, {"rect", {0, 0, 20, 20}}}, "not_found"},
        {"forms.update", {{"page", 0}, {"xref", 1}, {"name", ""}}, "bad_request"},
        {"forms.delete", {{"page", 0}, {"xrefs", {12345}}}, "not_found"},
        {"forms.set_values", {{"values", "Text1"}}, "bad_request"},
        {"links.add", {{"page", 0}, {"rect", {0, 0, 50, 50}}, {"dest_page", 7}}, "page"},
        {"links.add", {{"page", 0}, {"rect", {0, 0, 50, 50}}, {"uri", ""}}, "bad_request"},
        {"links.update", {{"page", 0}, {"rect", {0, 0, 50, 50}}}, "bad_request"},
        {"links.delete", {{"page", 0}, {"rects", {{1, 2}}}}, "bad_request"},
        {"media.add_video", {{"page", 0}, {"rect", {0, 0, 50, 50}}, {"video", dir + "/none.mp4"}}, "io"},
        {"media.add_video", {{"page", 3}, {"rect", {0, 0, 50, 50}}, {"video", video}}, "page"},
        {"media.extract_video", {{"page", 0}, {"xref", 1}, {"out_dir", "relative/media"}}, "bad_request"},
    };
    EngineProcess engine;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cmd + " " + row.args.dump());
        std::string dst = dir + "/out.pdf";
        json args = row.args;
        args["src"] = src;
        args["dst"] = dst;
        json reply = engine.call(row.cmd, args);
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["code"], row.code) << reply.dump();
        EXPECT_FALSE(reply.value("error", "").empty());
        EXPECT_FALSE(fixtures::fileExists(dst));
    }
    EXPECT_EQ(fixtures::listDir(dir), (std::vector<std::string>{"src.pdf", "v.mp4"}));
}

}  // namespace
