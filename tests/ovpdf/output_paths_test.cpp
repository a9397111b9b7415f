// Where an output may not go: over a device, a pipe or a link to one ("io", the node untouched),
// over a file the request reads ("bad_request", the file untouched), or to a path holding a NUL
// ("bad_request", nothing written at the part before it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine_process.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// The commands that write one file, each with the argument naming it.
struct Writer {
    wire::Command cmd;
    const char* outKey;
    json extra;
};
const Writer kWriters[] = {
    {wire::cmd::docSaveFinal, "dst", json::object()},
    {wire::cmd::securityRemove, "dst", json::object()},
    {wire::cmd::pagesRotate, "dst", {{"pages", {0}}, {"angle", 90}}},
    {wire::cmd::pagesExtract, "out", {{"pages", {0}}}},
    {wire::cmd::exportText, "out", json::object()},
    {wire::cmd::exportDocx, "out", {{"mode", "layout"}}},
    {wire::cmd::exportDocx, "out", {{"mode", "flow"}}},
    {wire::cmd::exportPptx, "out", {{"mode", "editable"}}},
    {wire::cmd::exportXlsx, "out", json::object()},
};

TEST(OutputPaths, NodesThatAreNotRegularFilesAreNeverReplaced) {
    fixtures::ScratchDir dir("output-nodes");
    std::string src = dir / "src.pdf";
    fixtures::writeTextPdf(src, 2);
    std::string fifo = dir / "pipe", device = dir / "null-device", toFifo = dir / "link-to-pipe",
                toDevice = dir / "link-to-device";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), toFifo.c_str()), 0);
    std::vector<std::pair<std::string, mode_t>> nodes = {{fifo, S_IFIFO}, {toFifo, S_IFIFO}};
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        // A node of the null device inside the test's folder: a fault here cannot hurt the system's own.
        ASSERT_EQ(::symlink(device.c_str(), toDevice.c_str()), 0);
        nodes.push_back({device, S_IFCHR});
        nodes.push_back({toDevice, S_IFCHR});
    } else if (::geteuid() != 0) {
        // Without the right to make device nodes, the system's null device cannot be replaced either.
        ASSERT_EQ(::symlink("/dev/null", toDevice.c_str()), 0);
        nodes.push_back({toDevice, S_IFCHR});
    }

    EngineProcess engine;
    for (const auto& w : kWriters) {
        for (const auto& [path, type] : nodes) {
            SCOPED_TRACE(std::string(w.cmd.name) + " to " + path);
            json args = w.extra;
            args["src"] = src;
            args[w.outKey] = path;
            json reply = engine.call(w.cmd, args);
            EXPECT_EQ(reply["code"], "io") << reply.dump();
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, type);
        }
    }
    EXPECT_EQ(enginetest::tempLeftovers(dir.path()), std::vector<std::string>{});
}

TEST(OutputPaths, AnOutputThatIsAFileTheRequestReadsIsRefused) {
    fixtures::ScratchDir dir("output-same-file");
    std::string src = dir / "src.pdf", other = dir / "other.pdf", soft = dir / "soft-link.pdf",
                hard = dir / "hard-link.pdf";
    fixtures::writeTextPdf(src, 2);
    fixtures::writeTextPdf(other, 1);
    ASSERT_EQ(::symlink(src.c_str(), soft.c_str()), 0);
    ASSERT_EQ(::link(src.c_str(), hard.c_str()), 0);
    std::string srcHash = fixtures::sha256File(src), otherHash = fixtures::sha256File(other);

    EngineProcess engine;
    for (const auto& w : kWriters) {
        for (const std::string& out : {src, soft, hard}) {
            SCOPED_TRACE(std::string(w.cmd.name) + " to " + out);
            json args = w.extra;
            args["src"] = src;
            args[w.outKey] = out;
            json reply = engine.call(w.cmd, args);
            EXPECT_EQ(reply["code"], "bad_request") << reply.dump();
            EXPECT_EQ(fixtures::sha256File(src), srcHash);
        }
    }
    // The inserted file is read by the request too.
    json reply = engine.call(wire::cmd::pagesInsertFile, {{"src", src}, {"dst", other}, {"file", other}, {"at", 0}});
    EXPECT_EQ(reply["code"], "bad_request") << reply.dump();
    EXPECT_EQ(fixtures::sha256File(other), otherHash);
    EXPECT_EQ(enginetest::tempLeftovers(dir.path()), std::vector<std::string>{});
}

TEST(OutputPaths, APathHoldingANulIsRefused) {
    fixtures::ScratchDir dir("output-nul");
    std::string src = dir / "src.pdf";
    fixtures::writeTextPdf(src, 1);
    std::string cut = dir / "cut.pdf";
    std::string withNul = cut + std::string(1, '\0') + "/etc/passwd";
    EngineProcess engine;
    const std::pair<wire::Command, json> requests[] = {
        {wire::cmd::docInfo, {{"src", src + std::string(1, '\0') + "/etc/passwd"}}},
        {wire::cmd::docSaveFinal, {{"src", src}, {"dst", withNul}}},
        {wire::cmd::exportText, {{"src", src}, {"out", withNul}}},
        {wire::cmd::exportImages, {{"src", src}, {"out_dir", withNul}, {"base", "p"}, {"fmt", "png"}, {"dpi", 72}}},
        {wire::cmd::createFromFiles,
         {{"files", {src + std::string(1, '\0') + "/etc/passwd"}}, {"out", dir / "made.pdf"}}},
    };
    for (const auto& [cmd, args] : requests) {
        SCOPED_TRACE(std::string(cmd.name));
        json reply = engine.call(cmd, args);
        EXPECT_EQ(reply["code"], "bad_request") << reply.dump();
        EXPECT_FALSE(fixtures::fileExists(cut));
    }
}

}  // namespace
