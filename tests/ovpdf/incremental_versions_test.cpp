// Version files as updates appended to their source: each edit keeps the source's bytes as they
// were and adds only what it changed, in the source's kind of cross-reference section and with
// its encryption; the result reads (qpdf's check, its text, its pictures) as the same edit
// written whole does. Sources that needed repair are written whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine_process.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/readers.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// An engine that writes every version whole, as the reference the updates are compared with.
std::unique_ptr<EngineProcess> wholeWritingEngine() {
    ::setenv("ORVIK_WHOLE_VERSIONS", "1", 1);
    // The variable is set only while the constructor runs, and cleared straight after, so that
    // engines started later in the same test binary do not inherit it.
    auto engine = std::make_unique<EngineProcess>();
    ::unsetenv("ORVIK_WHOLE_VERSIONS");
    return engine;
}

// Equal contents count as a match too, so a version to which nothing was appended still passes as
// keeping its source.
bool startsWith(const std::string& file, const std::string& prefix) {
    return file.size() >= prefix.size() && file.compare(0, prefix.size(), prefix) == 0;
}

int qpdfCheck(const std::string& path, const std::string& password) {
    // An empty password means an unencrypted file, for which the option is left out altogether.
    std::string pw = password.empty() ? "" : " --password=" + fixtures::shellQuote(password);
    return enginetest::exitStatus("qpdf --check" + pw + " " + fixtures::shellQuote(path));
}

// A plain copy for the renderer, which is not given passwords.
std::string readable(const std::string& path, const std::string& password, const std::string& plain) {
    // Without a password the original path is returned and nothing is written at `plain`, so
    // callers must use the returned path and not `plain` itself.
    if (password.empty()) return path;
    fixtures::runCommand("qpdf --password=" + fixtures::shellQuote(password) + " --decrypt " +
                         fixtures::shellQuote(path) + " " + fixtures::shellQuote(plain));
    return plain;
}

// The kinds of source the suite runs on. A new value needs a branch in makeSource and an entry in
// the suite's list of values.
enum class Kind { Classic, Packed, Rc4Packed, Aes256Packed, Rc4Classic };

// One input file with what the checks must know of it. An empty password means that the file is
// not encrypted.
struct Source {
    std::string name, path, password;
    bool xrefStream;  // the last cross-reference section is a stream
};

// Classic tables and cross-reference streams with object streams, plain and encrypted.
Source makeSource(Kind kind, const fixtures::ScratchDir& dir) {
    // Both files are made for every kind, because the packed one is derived from the classic one
    // and the two qpdf-encrypted kinds are derived from the packed one.
    std::string classic = dir / "classic.pdf", packed = dir / "packed.pdf";
    fixtures::writeTextPdf(classic, 3);
    fixtures::runCommand("qpdf --object-streams=generate " + fixtures::shellQuote(classic) + " " +
                         fixtures::shellQuote(packed));
    switch (kind) {
        case Kind::Classic:
            return {"classic table", classic, "", false};
        case Kind::Packed:
            return {"object streams", packed, "", true};
        // The cross-reference section stays a stream after encryption, hence the true. The user
        // password "u" is the one handed to the engine and the readers; "o" is the owner password.
        case Kind::Rc4Packed: {
            Source s{"RC4, object streams", dir / "rc4-packed.pdf", "u", true};
            fixtures::encryptWithQpdfR4(packed, s.path, "u", "o");
            return s;
        }
        case Kind::Aes256Packed: {
            Source s{"AES-256, object streams", dir / "aes-packed.pdf", "u", true};
            fixtures::encryptWithQpdfR6(packed, s.path, "u", "o", true, true);
            return s;
        }
        // This kind leaves the switch and is built below, from a ready fixture instead of from the
        // two files above, so its pages and its password are the fixture's own.
        case Kind::Rc4Classic:
            break;
    }
    const auto& f = fixtures::lockedFixture(fixtures::Lock::Rc4_40User);
    Source s{"RC4-40, classic table", dir / "rc4-classic.pdf", f.userPassword, false};
    fixtures::writeLockedPdf(f, s.path);
    return s;
}

// The first paragraph of page 0, for text.edit.
json firstParagraph(EngineProcess& engine, const Source& s) {
    json r = enginetest::okResult(engine, wire::cmd::textParagraphs,
                                  {{"src", s.path}, {"password", s.password}, {"page", 0}});
    // A page without paragraphs gives a null value, which would then be sent as the paragraph to
    // edit.
    return r["paragraphs"].empty() ? json() : r["paragraphs"][0];
}

// The arguments leave out "src", "password" and "dst", which the test fills in for each source and
// each engine.
struct Edit {
    wire::Command cmd;
    json args;
};

// Each edit is applied to the untouched source and not to the result of the edit before it, so
// their order does not matter. They name only pages 0 and 1, which is what lets the comparison
// stop after two pages; an edit aimed at a later page would need that loop extended.
std::vector<Edit> edits(const std::string& picture) {
    return {
        {wire::cmd::docSetMetadata, {{"metadata", {{"title", "Changed"}, {"author", ""}}}}},
        {wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}},
        {wire::cmd::pagesMove, {{"pages", {1}}, {"to", 0}}},
        {wire::cmd::pagesCrop, {{"pages", {0}}, {"rect", {10, 10, 300, 300}}}},
        {wire::cmd::pagesDelete, {{"pages", {1}}}},
        {wire::cmd::annotsAdd,
         {{"page", 0}, {"kind", "freetext"}, {"rect", {50, 50, 250, 100}}, {"contents", "Note"}, {"size", 12}}},
        {wire::cmd::annotsDeleteAll, json::object()},
        {wire::cmd::formsAdd, {{"page", 1}, {"type", "text"}, {"rect", {50, 50, 250, 80}}}},
        {wire::cmd::linksAdd, {{"page", 0}, {"rect", {50, 50, 250, 80}}, {"uri", "https://example.com"}}},
        {wire::cmd::drawShape,
         {{"page", 0},
          {"shape", "ellipse"},
          {"rect", {50, 50, 250, 100}},
          {"stroke", "#336699"},
          {"fill", nullptr},
          {"width", 2},
          {"opacity", 0.5}}},
        {wire::cmd::imagesInsert, {{"page", 1}, {"rect", {50, 50, 250, 100}}, {"file", picture}}},
        {wire::cmd::textAdd,
         {{"page", 0}, {"rect", {50, 50, 250, 100}}, {"text", "Added"}, {"style", enginetest::plainTextStyle()}}},
        {wire::cmd::objectsReplaceColor, {{"find", "#000000"}, {"replace", "#FF0000"}, {"tolerance", 0.1}}},
        {wire::cmd::textEdit, {{"page", 0}, {"text", "Written again"}}},
    };
}

// The parameter is the kind of source. All edits run inside one test per kind, and the trace
// message tells which edit failed.
class EveryEdit : public ::testing::TestWithParam<Kind> {};

TEST_P(EveryEdit, AppendsAndReadsAsTheWholeRewrite) {
    fixtures::ScratchDir dir("incremental");
    std::string picture = dir / "picture.jpg";
    fixtures::writeJpeg(picture, 40, 20);
    EngineProcess engine;
    auto whole = wholeWritingEngine();
    const Source s = makeSource(GetParam(), dir);
    // Read once before the first edit. It serves both as the expected prefix of every version and
    // as proof that the source file itself was never written to.
    const std::string before = fixtures::readFile(s.path);
    for (const Edit& e : edits(picture)) {
        SCOPED_TRACE(std::string(e.cmd.name) + " on " + s.name);
        json args = e.args;
        // The paragraph depends on the source's text, so it cannot stand in the table of edits and
        // is read from the source here.
        if (e.cmd.name == wire::cmd::textEdit.name) args["para"] = firstParagraph(engine, s);
        args["src"] = s.path;
        args["password"] = s.password;
        // The names are the same for every edit, so from the second edit on both engines write
        // over an existing destination.
        std::string appended = dir / "appended.pdf", rewritten = dir / "rewritten.pdf";
        args["dst"] = appended;
        json reply = engine.call(e.cmd, args);
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        // The reference engine gets the very same arguments, with only the destination changed. A
        // failed reply ends the test for this kind, as the checks below need both files.
        args["dst"] = rewritten;
        reply = whole->call(e.cmd, args);
        ASSERT_EQ(reply["ok"], true) << reply.dump();

        const std::string bytes = fixtures::readFile(appended);
        EXPECT_TRUE(startsWith(bytes, before)) << "the version does not keep the source's bytes";
        // Shows that the reference really was written whole. Without this, two appended files
        // could be compared with each other and the test would prove nothing.
        EXPECT_FALSE(startsWith(fixtures::readFile(rewritten), before));
        // Bounds what an update may add, so that an append carrying a second copy of a large
        // document would be noticed.
        EXPECT_LT(bytes.size(), before.size() + 40000);
        EXPECT_EQ(fixtures::readFile(s.path), before);
        // The update's cross-reference section is of the source's kind (an edit that changes
        // nothing, such as deleting the comments of a page without any, appends nothing).
        std::string tail = bytes.substr(before.size());
        if (!tail.empty()) {
            // A cross-reference stream is never encrypted, so its type can be searched for in the
            // raw bytes of encrypted versions too. Exactly one of the two marks must be present:
            // the stream's type, or the trailer keyword that follows a classic table.
            EXPECT_EQ(tail.find("/Type/XRef") != std::string::npos, s.xrefStream) << tail.substr(0, 400);
            EXPECT_EQ(tail.find("\ntrailer\n") != std::string::npos, !s.xrefStream);
        }

        // qpdf exits with 0 only when it has neither errors nor warnings, so a file it merely
        // managed to recover fails here.
        EXPECT_EQ(qpdfCheck(appended, s.password), 0);
        // Compares exit statuses, which tell apart a file that needs a password, one that is
        // encrypted but opens without, and one that is not encrypted.
        EXPECT_EQ(enginetest::qpdfRequiresPassword(appended), enginetest::qpdfRequiresPassword(rewritten));
        EXPECT_EQ(enginetest::pdfText(appended, s.password), enginetest::pdfText(rewritten, s.password));
        // The engine reads its own update back.
        json info = engine.call(wire::cmd::docInfo, {{"src", appended}, {"password", s.password}});
        ASSERT_EQ(info["ok"], true) << info.dump();
        json wholeInfo = engine.call(wire::cmd::docInfo, {{"src", rewritten}, {"password", s.password}});
        EXPECT_EQ(info["result"]["pages"], wholeInfo["result"]["pages"]);
        const int pages = int(info["result"]["pages"].size());
        // Two different names are needed for the decrypted copies, since both have to exist while
        // the pages are compared.
        std::string a = readable(appended, s.password, dir / "appended-plain.pdf");
        std::string r = readable(rewritten, s.password, dir / "rewritten-plain.pdf");
        // The edited pages are the first two.
        for (int p = 0; p < std::min(pages, 2); ++p) {
            // The loop is capped by the page count, so a result with a single page is not asked
            // for page 1.
            fixtures::Raster ra = fixtures::renderPage(a, p, 20), rr = fixtures::renderPage(r, p, 20);
            // The sizes must agree before pixels are compared. This also catches a rotation or a
            // crop that took effect in only one of the two files.
            ASSERT_EQ(ra.width, rr.width);
            ASSERT_EQ(ra.height, rr.height);
            // The bounds reach far past the page on all sides so that the whole picture is
            // compared, and not one pixel may differ.
            EXPECT_EQ(fixtures::diffPixels(ra, rr, -2000, -2000, 2000, 2000), 0) << "page " << p;
        }
    }
    // Checked once at the end, after both engines have written every version into this directory.
    EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(IncrementalVersions, EveryEdit,
                         ::testing::Values(Kind::Classic, Kind::Packed, Kind::Rc4Packed, Kind::Aes256Packed,
                                           Kind::Rc4Classic));

TEST(IncrementalVersions, SourceThatNeededRepairIsWrittenWhole) {
    fixtures::ScratchDir dir("incremental-repair");
    std::string sound = dir / "sound.pdf", src = dir / "lost-xref.pdf", dst = dir / "version.pdf";
    fixtures::writeTextPdf(sound, 2);
    // The last startxref points nowhere: the cross-reference table is found again by repair.
    std::string bytes = fixtures::readFile(sound);
    // The last occurrence is the one a reader starts from, so the search runs from the end of the
    // file.
    size_t at = bytes.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    // Everything before the keyword stays, including the table itself; only the offset that leads
    // to it is wrong. From here on `bytes` holds the damaged file, which is what the version is
    // compared with.
    bytes = bytes.substr(0, at) + "startxref\n123\n%%EOF\n";
    fixtures::writeFile(src, bytes);
    EngineProcess engine;
    enginetest::editTo(engine, wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}, src, dst);
    EXPECT_FALSE(startsWith(fixtures::readFile(dst), bytes));
    // The repair happens while reading and is not written back to the source.
    EXPECT_EQ(fixtures::readFile(src), bytes);
    EXPECT_EQ(qpdfCheck(dst, ""), 0);
    // The undamaged file gives the expected text, so this shows that the repair found all of it
    // again. Turning a page does not alter its text.
    EXPECT_EQ(enginetest::pdfText(dst), enginetest::pdfText(sound));
    EXPECT_EQ(enginetest::pdfInfoField(dst, "Pages"), "2");
}

// Twenty edits, each of the version before: every version keeps its predecessor's bytes and passes
// qpdf's check, and all of them still hold their bytes at the end (what undo and redo go back to).
TEST(IncrementalVersions, ChainOfTwentyVersions) {
    fixtures::ScratchDir dir("incremental-chain");
    std::string plain = dir / "plain.pdf", packed = dir / "packed.pdf", first = dir / "v0.pdf";
    fixtures::writeTextPdf(plain, 2);
    fixtures::runCommand("qpdf --object-streams=generate " + fixtures::shellQuote(plain) + " " +
                         fixtures::shellQuote(packed));
    // The chain starts from an encrypted file with object streams, so each update has to be
    // encrypted with the key of the file it extends.
    fixtures::encryptWithQpdfR6(packed, first, "u", "o", true, true);
    EngineProcess engine;
    // The two lists run in parallel: hashes[i] is taken as soon as versions[i] is written, and
    // compared again at the end.
    std::vector<std::string> versions = {first}, hashes = {fixtures::sha256File(first)};
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE("version " + std::to_string(i));
        std::string prev = versions.back(), next = dir / ("v" + std::to_string(i) + ".pdf");
        json args = {{"password", "u"}};
        wire::Command cmd = wire::cmd::pagesRotate;
        // Three edits take turns. Version 1 adds a note, 2 sets the title, 3 turns a page, 4 adds
        // a note again, and so on.
        switch (i % 3) {
            case 0:
                args.update({{"pages", {i % 2}}, {"angle", 90}});
                break;
            case 1:
                cmd = wire::cmd::annotsAdd;
                // Notes go to page 1 for odd i and to page 0 for even i. Each is 25 high and moves
                // up by 30 per step, so they do not overlap: version 1 spans 50 to 75, version 19
                // spans 590 to 615.
                args.update({{"page", i % 2},
                             {"kind", "freetext"},
                             {"rect", {50, 20.0 + 30 * (i % 20), 250, 45.0 + 30 * (i % 20)}},
                             {"contents", "Note " + std::to_string(i)},
                             {"size", 10}});
                break;
            default:
                cmd = wire::cmd::docSetMetadata;
                args.update({{"metadata", {{"title", "Version " + std::to_string(i)}}}});
        }
        enginetest::editTo(engine, cmd, args, prev, next);
        EXPECT_TRUE(startsWith(fixtures::readFile(next), fixtures::readFile(prev)));
        EXPECT_EQ(qpdfCheck(next, "u"), 0);
        versions.push_back(next);
        hashes.push_back(fixtures::sha256File(next));
    }
    // 20 % 3 is 2, so the last edit is one that sets the title.
    EXPECT_EQ(enginetest::pdfInfoField(versions.back(), "Title", "u"), "Version 20");
    json annots = enginetest::okResult(engine, wire::cmd::annotsList, {{"src", versions.back()}, {"password", "u"}});
    // Notes were added in versions 1, 4, 7, 10, 13, 16 and 19. No page is given, so the notes of
    // both pages are counted.
    EXPECT_EQ(annots["annots"].size(), 7u) << annots.dump();
    for (size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(fixtures::sha256File(versions[i]), hashes[i]) << i;
}

}  // namespace
