// "doc.info", "doc.set_metadata" and "doc.save_final", checked through qpdf and poppler-utils.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/geometry_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::shellQuote;

namespace {

// Each test writes its own source file under path(), sends one request through the shared engine
// and then checks the result from outside the engine. Files the engine wrote are read back with
// qpdf or poppler, so a mistake shared by the engine's reader and writer still shows. The tests
// depend on no order among themselves, because each uses file names of its own.
struct DocTest : enginetest::EngineSuite<DocTest> {
    static constexpr const char* kTag = "doc";
    // Unwraps a successful reply. It uses EXPECT, not ASSERT, so a failed request is recorded with
    // its full text and the test runs on with an empty object; the checks after it may then fail
    // too, and the first message is the one to read.
    static json ok(const json& reply) {
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("result", json::object());
    }
};

TEST_F(DocTest, InfoReportsDisplayedPageSizesAfterRotationAndCropBox) {
    std::string f = path("geometry.pdf");
    fixtures::writeGeometryPdf(f);
    json r = ok(engine->call(wire::cmd::docInfo, {{"src", f}}));
    auto expected = fixtures::geometryPdfSizes();
    // Must stop the test on a mismatch, since the loop indexes the reply's pages by the length of
    // the expected list.
    ASSERT_EQ(r["pages"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(r["pages"][i]["w"].get<double>(), expected[i].w) << "page " << i;
        EXPECT_DOUBLE_EQ(r["pages"][i]["h"].get<double>(), expected[i].h) << "page " << i;
    }
    EXPECT_EQ(r["metadata"]["title"], "Report");
    EXPECT_EQ(r["metadata"]["producer"], "Orvik fixtures");
    // A blank author has to arrive as an empty string; null or a missing key would fail here.
    EXPECT_EQ(r["metadata"]["author"], "");
    EXPECT_EQ(r["bytes"].get<long long>(), (long long)fixtures::readFile(f).size());
    // poppler sees the same rotations, the inherited one included.
    EXPECT_EQ(
        fixtures::runCommand("pdfinfo -f 1 -l 4 " + shellQuote(f) + " | grep ' rot:' | awk '{print $4}' | paste -sd,"),
        "0,90,270,90\n");
}

TEST_F(DocTest, InfoFallsBackToXmp) {
    std::string f = path("xmp-only.pdf");
    fixtures::writeXmpOnlyPdf(f, "Annual Review", "Dana Scully");
    // With no Info entry to read, title and author can only come from the XMP packet.
    json md = ok(engine->call(wire::cmd::docInfo, {{"src", f}}))["metadata"];
    EXPECT_EQ(md["title"], "Annual Review");
    EXPECT_EQ(md["author"], "Dana Scully");
    EXPECT_EQ(md["subject"], "");
}

TEST_F(DocTest, InfoEntryWinsOverXmp) {
    std::string f = path("both.pdf");
    fixtures::PdfBuilder b;
    b.addPage({});
    // The two sources carry different titles, so the value in the reply tells which one was used.
    b.info("Title", "From Info");
    b.xmp(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li>From XMP</rdf:li>"
        "</rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>");
    b.save(f);
    EXPECT_EQ(ok(engine->call(wire::cmd::docInfo, {{"src", f}}))["metadata"]["title"], "From Info");
}

TEST_F(DocTest, InfoOnEncryptedFileNeedsItsPassword) {
    std::string f = path("locked-info.pdf");
    fixtures::writeLockedPdf(fixtures::lockedFixture(fixtures::Lock::Aes256UserNoPrint), f);
    // The password travels as an ordinary argument of the request. Title and page count are both
    // checked, so the document has to be readable as well as opened.
    json r = ok(engine->call(wire::cmd::docInfo, {{"src", f}, {"password", "u"}}));
    EXPECT_EQ(r["metadata"]["title"], "Fixture");
    EXPECT_EQ(r["pages"].size(), 2u);
}

struct MetadataCase {
    const char* name;
    bool xmp;           // the source has an XMP packet mirroring Title and Author
    json metadata;      // what is sent
    std::string title;  // expected afterwards ("<none>": no entry)
    std::string author;
    std::string subject;
};

TEST_F(DocTest, SetMetadataTable) {
    const MetadataCase cases[] = {
        {"title only", true, {{"title", "Q3"}}, "Q3", "Ann Author", "<none>"},
        {"empty author removes it", true, {{"author", ""}}, "Old Title", "<none>", "<none>"},
        {"all four, no packet",
         false,
         {{"title", "T"}, {"author", "A"}, {"subject", "S"}, {"keywords", "k1, k2"}},
         "T",
         "A",
         "S"},
        {"non-Latin title", true, {{"title", "Отчёт – 2026 ü"}}, "Отчёт – 2026 ü", "Ann Author", "<none>"},
        {"creator and producer are not editable",
         false,
         {{"creator", "X"}, {"producer", "Y"}},
         "Old Title",
         "Ann Author",
         "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = path(std::string("meta-src-") + c.name + ".pdf");
        std::string dst = path(std::string("meta-dst-") + c.name + ".pdf");
        if (c.xmp) {
            fixtures::writeInfoAndXmpPdf(src, "Old Title", "Ann Author");
        } else {
            // Starts from the same title and author as the other branch, so the expected columns
            // mean the same with and without a packet.
            fixtures::PdfBuilder b;
            b.addPage({});
            b.info("Title", "Old Title").info("Author", "Ann Author");
            b.save(src);
        }
        ok(engine->call(wire::cmd::docSetMetadata, {{"src", src}, {"dst", dst}, {"metadata", c.metadata}}));
        // poppler reads what was written.
        EXPECT_EQ(enginetest::pdfInfoField(dst, "Title"), c.title);
        EXPECT_EQ(enginetest::pdfInfoField(dst, "Author"), c.author);
        EXPECT_EQ(enginetest::pdfInfoField(dst, "Subject"), c.subject);
        // Expected for every row, even the one that sends nothing editable.
        EXPECT_NE(enginetest::pdfInfoField(dst, "ModDate"), "<none>");
        if (c.metadata.contains("keywords")) {
            EXPECT_EQ(enginetest::pdfInfoField(dst, "Keywords"), c.metadata["keywords"]);
        }
        // The engine reads back what it wrote.
        json md = ok(engine->call(wire::cmd::docInfo, {{"src", dst}}))["metadata"];
        EXPECT_EQ(md["title"], c.title == "<none>" ? "" : c.title);
        std::string xmp = fixtures::xmpOf(dst);
        if (!c.xmp) {
            EXPECT_EQ(xmp, "");  // no packet is invented
            continue;
        }
        // The leading ">" ties the match to the start of the element's text, so a title that
        // merely ends in "Q3" would not pass. The title is compared as raw XML; a new row with "&"
        // or "<" in it would need the escaped form here.
        EXPECT_NE(xmp.find(">" + c.title + "</rdf:li></rdf:Alt></dc:title>"), std::string::npos) << xmp;
        // Removing the author has to take the whole dc:creator element out of the packet.
        // Otherwise the XMP fallback would bring the old name back.
        bool authorInXmp = xmp.find("<dc:creator>") != std::string::npos;
        EXPECT_EQ(authorInXmp, c.author != "<none>") << xmp;
        EXPECT_EQ(xmp.find("2020-01-01T00:00:00Z"), std::string::npos) << "xmp:ModifyDate not updated: " << xmp;
    }
}

TEST_F(DocTest, SetMetadataKeepsEncryption) {
    const auto& lock = fixtures::lockedFixture(fixtures::Lock::Aes256UserNoPrint);
    std::string src = path("meta-locked.pdf"), dst = path("meta-locked-v2.pdf");
    fixtures::writeLockedPdf(lock, src);
    ok(engine->call(wire::cmd::docSetMetadata,
                    {{"src", src}, {"dst", dst}, {"password", "u"}, {"metadata", {{"title", "Secret"}}}}));
    // Exit status 0 from qpdf's password query means a password is still required to open the
    // file.
    EXPECT_EQ(enginetest::qpdfRequiresPassword(dst), 0);
    EXPECT_EQ(enginetest::pdfInfoField(dst, "Title", "u"), "Secret");
    // Compares the encryption settings of source and result, so a rewrite that used another method
    // or other permissions would fail even though the password still works.
    EXPECT_EQ(fixtures::encryptionOf(dst, "u"), fixtures::encryptionOf(src, "u"));
}

TEST_F(DocTest, SaveFinalWritesAReadableCopyWithObjectStreams) {
    // A version file as edits leave it: classic cross-reference table and unreferenced objects.
    fixtures::RawPdf raw;
    // Each page has its own text, so a lost or reordered page changes the extracted text. The
    // unreferenced streams add 3 × 4000 = 12,000 bytes that the final save can drop.
    for (int i = 1; i <= 3; ++i) {
        raw.addPage("BT /F1 20 Tf 72 700 Td (Final page " + std::to_string(i) + ") Tj ET");
        raw.addStream(std::string(4000, 'x'));  // dead: nothing refers to it
    }
    std::string src = path("final-src.pdf"), dst = path("final-dst.pdf");
    raw.save(src);

    json r = ok(engine->call(wire::cmd::docSaveFinal, {{"src", src}, {"dst", dst}}));
    EXPECT_EQ(r["bytes"].get<long long>(), (long long)fixtures::readFile(dst).size());
    EXPECT_LT(fixtures::readFile(dst).size(), fixtures::readFile(src).size());
    EXPECT_EQ(enginetest::exitStatus("qpdf --check " + shellQuote(dst)), 0);
    // qpdf lists an object stored inside an object stream as "compressed" in the cross-reference
    // table.
    EXPECT_NE(fixtures::runCommand("qpdf --show-xref " + shellQuote(dst)).find("compressed"), std::string::npos);
    EXPECT_EQ(enginetest::pdfText(dst), enginetest::pdfText(src));
    EXPECT_EQ(enginetest::pdfInfoField(dst, "Pages"), "3");
    // Same rendering, page by page.
    EXPECT_EQ(fixtures::runCommand("pdftoppm -r 20 " + shellQuote(dst) + " | sha256sum"),
              fixtures::runCommand("pdftoppm -r 20 " + shellQuote(src) + " | sha256sum"));
}

// Runs over every locked fixture, with and without a user password. The target exists beforehand
// with contents that are no PDF, so the later checks can pass only if it was really replaced.
TEST_F(DocTest, SaveFinalOverwritesTheChosenFileAndKeepsEncryption) {
    for (const auto& lock : fixtures::lockedFixtures()) {
        SCOPED_TRACE(lock.name);
        std::string src = path(std::string("final-locked-") + lock.name + ".pdf");
        std::string dst = path(std::string("saved-") + lock.name + ".pdf");
        fixtures::writeLockedPdf(lock, src);
        fixtures::writeFile(dst, "an older version of the user's file");
        ok(engine->call(wire::cmd::docSaveFinal, {{"src", src}, {"dst", dst}, {"password", lock.userPassword}}));
        // qpdf answers 3 when the file is encrypted but opens with the password given, here none,
        // and 0 when a password is required. A result that lost its encryption would give neither.
        EXPECT_EQ(enginetest::qpdfRequiresPassword(dst), lock.userPassword.empty() ? 3 : 0);
        EXPECT_EQ(fixtures::encryptionOf(dst, lock.userPassword), fixtures::encryptionOf(src, lock.userPassword));
        EXPECT_EQ(enginetest::pdfText(dst, lock.userPassword), enginetest::pdfText(src, lock.userPassword));
        // The owner password still unlocks it.
        EXPECT_EQ(enginetest::exitStatus("qpdf --check --password=" + lock.ownerPassword + " " + shellQuote(dst)), 0);
    }
}

// Replacing a file by renaming a new one over the given path would turn the link into a plain file
// and leave its target old. The checks cover the link, the target's permissions and the target's
// contents separately.
TEST_F(DocTest, SaveFinalThroughASymbolicLinkReplacesItsTargetAndKeepsItsPermissions) {
    std::string src = path("link-src.pdf"), target = path("real-target.pdf"), link = path("link.pdf");
    fixtures::writeTextPdf(src, 2);
    fixtures::writeFile(target, "old contents");
    ::chmod(target.c_str(), 0640);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ok(engine->call(wire::cmd::docSaveFinal, {{"src", src}, {"dst", link}}));
    struct stat st {};
    // lstat describes the link itself, while the stat call further down follows it to the target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // st_mode also holds the file type: a regular file with these permissions reads 0100640, and
    // the mask leaves 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(enginetest::pdfInfoField(target, "Pages"), "2");
}

}  // namespace
