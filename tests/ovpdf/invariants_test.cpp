// What holds for every command that writes: the source keeps its bytes, the output re-opens with
// the source's password, and encryption survives every write except "security.remove".
#include <gtest/gtest.h>

#include "engine_process.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

TEST(Invariants, SourceUnchangedAndEncryptionKeptExceptByRemoval) {
    fixtures::ScratchDir dir("invariants");
    std::string picture = dir / "picture.jpg";
    fixtures::writeJpeg(picture, 40, 20);
    const std::vector<enginetest::Writer> writers = enginetest::everyWriter(picture);
    // An empty password does not mean an unencrypted file here, as a file may be encrypted and
    // still open without one. That is why `encrypted` is a field of its own.
    struct Source {
        std::string name, path, password;
        bool encrypted;
    };
    std::vector<Source> sources = {{"plain", dir / "plain.pdf", "", false}};
    fixtures::writeTextPdf(sources[0].path, 3);
    for (const auto& f : fixtures::lockedFixtures()) {
        sources.push_back({f.name, dir / (std::string(f.name) + ".pdf"), f.userPassword, true});
        fixtures::writeLockedPdf(f, sources.back().path);
    }
    EngineProcess engine;
    for (const auto& s : sources) {
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(w.cmd.name) + " on " + s.name);
            std::string before = fixtures::sha256File(s.path);
            // Source and command are both part of the name, so outputs do not overwrite each other
            // across sources.
            std::string dst = dir / (s.name + "-" + std::string(w.cmd.name) + ".pdf");
            json args = w.extra;
            args["src"] = s.path;
            args["dst"] = dst;
            args["password"] = s.password;
            json reply = engine.call(w.cmd, args);
            ASSERT_EQ(reply["ok"], true) << reply.dump();
            EXPECT_EQ(fixtures::sha256File(s.path), before);
            bool encrypted = s.encrypted && w.keepsEncryption;
            // These are the exit statuses of qpdf's password query: 2 for no encryption, 3 for
            // encrypted but opening without a password, 0 for a password needed. A source with a
            // user password gives 0 after most writes, but 2 once its encryption is removed.
            int expected = !encrypted ? 2 : s.password.empty() ? 3 : 0;
            EXPECT_EQ(enginetest::qpdfRequiresPassword(dst), expected);
            std::string readPassword = encrypted ? s.password : "";
            // No writer in the table may change the page count: the plain source has three pages,
            // the encrypted fixtures two.
            EXPECT_EQ(enginetest::pdfInfoField(dst, "Pages", readPassword), s.name == "plain" ? "3" : "2");
            // Re-opens in the engine with the password the editor keeps for the document.
            json info = engine.call(wire::cmd::docInfo, {{"src", dst}, {"password", s.password}});
            // The password is passed even when encryption was removed or never there, so the
            // engine must accept one that is not needed.
            EXPECT_EQ(info["ok"], true) << info.dump();
            EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
        }
    }
}

}  // namespace
