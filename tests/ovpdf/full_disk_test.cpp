// Outputs on a full disk: every way the engine writes (qpdf, MuPDF, MuPDF then qpdf, PNG, plain
// text) fails with "io" and a message that says why, the file it would have replaced keeps its
// bytes, and no temporary file stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "engine_process.h"
#include "fixtures/damaged_fixtures.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

constexpr long kFreeBytes = 8192;

// A folder with almost no room left: a 2 MiB tmpfs mounted for the test and then filled up to
// kFreeBytes where the test may mount (root), otherwise an ordinary folder whose engine runs with
// a file-size limit of kFreeBytes (startEngine), which refuses the same writes.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir) : dir_(dir) {
        int status = 1;
        fixtures::runCommand("mount -t tmpfs -o size=2m tmpfs " + fixtures::shellQuote(dir) + " 2>/dev/null", &status);
        mounted_ = status == 0;
    }
    ~SmallDisk() {
        if (mounted_) fixtures::runCommand("umount -l " + fixtures::shellQuote(dir_));
    }
    bool mounted() const { return mounted_; }

    // Leaves kFreeBytes free on the tmpfs; call after the test's own files are in place.
    void fill() {
        if (!mounted_) return;
        std::string filler = dir_ + "/filler";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string block(65536, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        off_t size = ::lseek(fd, 0, SEEK_END);
        ASSERT_EQ(::ftruncate(fd, size - kFreeBytes), 0);
        ::close(fd);
    }

    std::unique_ptr<EngineProcess> startEngine() const {
        if (mounted_) return std::make_unique<EngineProcess>();
        // The limit is inherited by the engine and lifted again in this process at once.
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit low = old;
        low.rlim_cur = kFreeBytes;
        ::setrlimit(RLIMIT_FSIZE, &low);
        auto engine = std::make_unique<EngineProcess>();
        ::setrlimit(RLIMIT_FSIZE, &old);
        return engine;
    }

    // What the failure message must say.
    std::string reason() const { return mounted_ ? "disk is full" : "larger than allowed"; }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST(FullDisk, EveryWritePathFailsWithIoAndKeepsTheOldFile) {
    fixtures::ScratchDir in("full-disk-in"), out("full-disk-out");
    std::string bulky = in / "bulky.pdf", locked = in / "locked.pdf", text = in / "text.pdf";
    fixtures::writeBulkyPdf(bulky, 1);
    fixtures::encryptWithQpdfR6(bulky, locked, "u", "o", true, true);
    fixtures::writeTextPdf(text, 200);
    // Small enough that its copy fits where the update appended to it does not.
    std::string small = in / "small.pdf";
    fixtures::writeTextPdf(small, 1);
    ASSERT_LT(fixtures::readFile(small).size(), size_t(kFreeBytes / 2));

    SmallDisk disk(out.path());
    std::string oldPdf = out / "doc.pdf", oldText = out / "doc.txt";
    fixtures::writeTextPdf(oldPdf, 1);
    fixtures::writeFile(oldText, "the old text\n");
    for (const char* folder : {"pages", "pictures"}) ::mkdir((out / folder).c_str(), 0755);
    disk.fill();

    struct Case {
        const char* what;
        wire::Command cmd;
        json args;
        std::string kept;    // file that must keep its bytes ("" when the output is a folder)
        std::string folder;  // folder that must stay empty ("" when the output is a file)
    };
    const Case cases[] = {
        {"qpdf rewrite", wire::cmd::docSaveFinal, {{"src", bulky}, {"dst", oldPdf}}, oldPdf, ""},
        {"qpdf rewrite without encryption",
         wire::cmd::securityRemove,
         {{"src", locked}, {"password", "u"}, {"dst", oldPdf}},
         oldPdf,
         ""},
        {"MuPDF edit",
         wire::cmd::pagesRotate,
         {{"src", bulky}, {"dst", oldPdf}, {"pages", {0}}, {"angle", 90}},
         oldPdf,
         ""},
        {"MuPDF edit keeping encryption",
         wire::cmd::pagesRotate,
         {{"src", locked}, {"password", "u"}, {"dst", oldPdf}, {"pages", {0}}, {"angle", 90}},
         oldPdf,
         ""},
        {"update appended to a copy of the source",
         wire::cmd::annotsAdd,
         {{"src", small},
          {"dst", oldPdf},
          {"page", 0},
          {"kind", "freetext"},
          {"rect", {50, 50, 250, 100}},
          {"contents", std::string(3 * kFreeBytes, 'x')},
          {"size", 12}},
         oldPdf,
         ""},
        {"MuPDF new document", wire::cmd::pagesExtract, {{"src", bulky}, {"out", oldPdf}, {"pages", {0}}}, oldPdf, ""},
        {"MuPDF new document sealed by qpdf",
         wire::cmd::pagesExtract,
         {{"src", locked}, {"password", "u"}, {"out", oldPdf}, {"pages", {0}}},
         oldPdf,
         ""},
        {"plain text", wire::cmd::exportText, {{"src", text}, {"out", oldText}}, oldText, ""},
        {"Word, exact layout",
         wire::cmd::exportDocx,
         {{"src", bulky}, {"out", oldText}, {"mode", "layout"}},
         oldText,
         ""},
        {"Word, flowing", wire::cmd::exportDocx, {{"src", bulky}, {"out", oldText}, {"mode", "flow"}}, oldText, ""},
        {"slides", wire::cmd::exportPptx, {{"src", bulky}, {"out", oldText}, {"mode", "image"}}, oldText, ""},
        {"workbook", wire::cmd::exportXlsx, {{"src", text}, {"out", oldText}}, oldText, ""},
        {"rendered pages",
         wire::cmd::exportImages,
         {{"src", bulky}, {"out_dir", out / "pages"}, {"base", "p"}, {"fmt", "png"}, {"dpi", 72}},
         "",
         out / "pages"},
        {"pictures", wire::cmd::imagesExportAll, {{"src", bulky}, {"out_dir", out / "pictures"}}, "", out / "pictures"},
    };

    auto engine = disk.startEngine();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.cmd.name));
        std::string before = c.kept.empty() ? "" : fixtures::sha256File(c.kept);
        json reply = engine->call(c.cmd, c.args);
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["code"], "io") << reply.dump();
        EXPECT_NE(reply.value("error", "").find(disk.reason()), std::string::npos) << reply.dump();
        if (!c.kept.empty()) {
            EXPECT_EQ(fixtures::sha256File(c.kept), before);
        }
        if (!c.folder.empty()) {
            EXPECT_EQ(fixtures::listDir(c.folder), std::vector<std::string>{});
        }
        EXPECT_EQ(enginetest::tempLeftovers(out.path()), std::vector<std::string>{});
    }
    // The engine is still there and answers.
    EXPECT_EQ(engine->call(wire::cmd::docInfo, {{"src", text}})["ok"], true) << engine->errorOutput();
}

}  // namespace
