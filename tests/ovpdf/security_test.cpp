// "security.inspect" and "security.remove" over every kind of locked file, checked with qpdf and
// poppler-utils.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::shellQuote;

namespace {

// Drives the engine process with the inspect and remove commands, and with document info and final
// save where password handling matters, then checks the replies and the written files against
// independent tools. The tests share one directory: the fixtures in it serve as sources, and
// outputs go beside them under names of their own such as "open-", "-stray" or "-copy". A new test
// should keep to that, since overwriting a source would change what the other tests read.
struct SecurityTest : enginetest::EngineSuite<SecurityTest> {
    static constexpr const char* kTag = "security";
    static void writeFixtures() {
        for (const auto& f : fixtures::lockedFixtures()) fixtures::writeLockedPdf(f, path(f.name));
        fixtures::writeTextPdf(path("plain"), 2);
    }
    // The suite's PDFs are named without their extension.
    static std::string path(const std::string& name) { return dir + "/" + name + ".pdf"; }
};

TEST_F(SecurityTest, InspectTable) {
    json r = engine->call(wire::cmd::securityInspect, {{"src", path("plain")}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // The whole result object is compared, so an extra or missing field fails here too.
    EXPECT_EQ(r["result"], (json{{"protected", false}, {"restrictions", json::array()}, {"open_password", false}}));
    for (const auto& f : fixtures::lockedFixtures()) {
        SCOPED_TRACE(f.name);
        // The editor sends the password it opened the document with (none for owner-only files).
        r = engine->call(wire::cmd::securityInspect, {{"src", path(f.name)}, {"password", f.userPassword}});
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        EXPECT_EQ(r["result"]["protected"], true);
        // An empty user password marks a file that opens without asking: it must report
        // open_password false while protected stays true.
        EXPECT_EQ(r["result"]["open_password"], !f.userPassword.empty());
        EXPECT_EQ(r["result"]["restrictions"], json(f.restrictions));
    }
}

// The owner password gives its holder full rights, so a report of what this opening may do would
// list no restrictions. The expected list is the one the file gives under its user password.
TEST_F(SecurityTest, InspectWithTheOwnerPasswordStillReportsTheFilesRestrictions) {
    const auto& f = fixtures::lockedFixture(fixtures::Lock::Aes256UserNoPrint);
    json r = engine->call(wire::cmd::securityInspect, {{"src", path(f.name)}, {"password", f.ownerPassword}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["result"]["restrictions"], json(f.restrictions));
    EXPECT_EQ(r["result"]["open_password"], true);
}

TEST_F(SecurityTest, RemoveLeavesAnUnprotectedCopyWithTheSamePages) {
    for (const auto& f : fixtures::lockedFixtures()) {
        SCOPED_TRACE(f.name);
        std::string src = path(f.name), dst = dir + "/" + (std::string("open-") + f.name + ".pdf");
        // Hashed before the call and again after it, to show that removal writes only to dst.
        std::string before = fixtures::sha256File(src);
        json r = engine->call(wire::cmd::securityRemove, {{"src", src}, {"dst", dst}, {"password", f.userPassword}});
        // A fatal assertion, because the checks below read a dst that a failed call may not have
        // written. It ends the whole test, so later fixtures are not tried.
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        EXPECT_EQ(r["result"]["was_encrypted"], true);
        EXPECT_EQ(fixtures::sha256File(src), before);
        EXPECT_EQ(fixtures::encryptionOf(dst), "none");
        EXPECT_EQ(enginetest::qpdfRequiresPassword(dst), 2);  // 2: not encrypted
        EXPECT_EQ(enginetest::pdfInfoField(dst, "Encrypted"), "no");
        EXPECT_EQ(enginetest::pdfText(dst), enginetest::pdfText(src, f.userPassword));
        // The equality above would also hold for two empty texts; finding "Page 2" shows that text
        // was extracted and that the second page survived.
        EXPECT_NE(enginetest::pdfText(dst).find("Page 2"), std::string::npos);
        // Pages render identically (poppler, 30 dpi).
        std::string pw = f.userPassword.empty() ? "" : " -upw " + f.userPassword;
        // Both sums are taken over standard input, so the output carries no file name and the two
        // strings can be compared whole.
        EXPECT_EQ(fixtures::runCommand("pdftoppm -r 30 " + shellQuote(dst) + " | sha256sum"),
                  fixtures::runCommand("pdftoppm -r 30" + pw + " " + shellQuote(src) + " | sha256sum"));
        // The engine itself now opens it without a password.
        json info = engine->call(wire::cmd::docInfo, {{"src", dst}});
        EXPECT_TRUE(info["ok"].get<bool>()) << info.dump();
        json inspect = engine->call(wire::cmd::securityInspect, {{"src", dst}});
        EXPECT_EQ(inspect["result"]["protected"], false);
    }
}

// Two of these files are encrypted but have an empty user password, and "plain" is not encrypted
// at all. "typo" matches nothing, yet each command must still succeed.
TEST_F(SecurityTest, AStrayPasswordDoesNotStopFilesThatOpenWithoutOne) {
    for (const char* name : {"plain", "qpdf-r6-owner", "aes-256-owner-nocopy"}) {
        SCOPED_TRACE(name);
        // Both commands write to the same dst, so the second runs with the first one's output
        // already in place.
        for (const wire::Command& cmd : {wire::cmd::securityRemove, wire::cmd::docSaveFinal}) {
            json r = engine->call(
                cmd,
                {{"src", path(name)}, {"dst", dir + "/" + (std::string(name) + "-stray.pdf")}, {"password", "typo"}});
            EXPECT_TRUE(r["ok"].get<bool>()) << cmd.name << ": " << r.dump();
        }
        json r = engine->call(wire::cmd::docInfo, {{"src", path(name)}, {"password", "typo"}});
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    }
}

// No password is sent, and having nothing to remove counts as success: was_encrypted false tells
// the cases apart. Text is compared rather than bytes, so the copy may be written differently.
TEST_F(SecurityTest, RemoveOnAnUnprotectedFileCopiesIt) {
    std::string dst = dir + "/plain-copy.pdf";
    json r = engine->call(wire::cmd::securityRemove, {{"src", path("plain")}, {"dst", dst}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["result"]["was_encrypted"], false);
    EXPECT_EQ(enginetest::pdfText(dst), enginetest::pdfText(path("plain")));
}

TEST_F(SecurityTest, PasswordsAsUtf8AndAsLatin1) {
    // A password typed as "pässwörd": files from older tools hold it as Latin-1 bytes.
    std::string utf8 = "p\xC3\xA4ssw\xC3\xB6rd";
    // "ä" is the two bytes C3 A4 in UTF-8 but the single byte E4 in Latin-1, so the two spellings
    // are 10 and 8 bytes long and never match byte for byte.
    std::string latin1 = "p\xE4ssw\xF6rd";
    struct Case {
        const char* name;
        bool latin1;
    } cases[] = {{"aes256-utf8", false}, {"rc4-latin1-bytes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = dir + "/" + (std::string(c.name) + ".pdf");
        if (c.latin1) {
            std::string plain = dir + "/pw-plain.pdf";
            fixtures::writeTextPdf(plain, 1);
            // The raw Latin-1 bytes go in as the user password, which the UTF-8 spelling alone
            // would not open.
            fixtures::encryptWithQpdfR4(plain, src, latin1, "owner");
        } else {
            fixtures::Encryption e;
            e.method = PDF_ENCRYPT_AES_256;
            e.userPassword = utf8;
            e.ownerPassword = "owner";
            fixtures::writeTextPdf(src, 1, e);
        }
        // Both files get the UTF-8 spelling, as JSON text is UTF-8, so the engine must itself
        // arrive at the Latin-1 bytes for the second file.
        json r = engine->call(wire::cmd::docInfo, {{"src", src}, {"password", utf8}});
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
        std::string dst = dir + "/" + (std::string(c.name) + "-open.pdf");
        r = engine->call(wire::cmd::securityRemove, {{"src", src}, {"dst", dst}, {"password", utf8}});
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
        EXPECT_EQ(enginetest::qpdfRequiresPassword(dst), 2);
    }
}

}  // namespace
