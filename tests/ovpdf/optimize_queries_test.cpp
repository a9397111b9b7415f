// "optimize.presets", "optimize.audit", "optimize.space" and "optimize.fonts" through the engine
// process, with sizes checked against the bytes the fixtures wrote and against qpdf's rewrites.
#include <gtest/gtest.h>
#include <wire/opt_settings.h>

#include <set>

#include "engine_suite.h"
#include "fixtures/damaged_fixtures.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/optimize_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/raw_pdf.h"
#include "test_support.h"

using enginetest::json;
using enginetest::okResult;
using fixtures::PictureKind;
using fixtures::shellQuote;

namespace {

// Holds three PDFs that writeFixtures puts on disk and the tests only read: one picture, one set
// of fonts, one outlined document. Each test sends a query to the engine and compares the reply's
// byte counts with the file on disk, mostly through size, rowsSum and row. Tests that need an
// encrypted, damaged or re-versioned file write their own.
struct OptimizeQueriesTest : enginetest::EngineSuite<OptimizeQueriesTest> {
    static constexpr const char* kTag = "optimize-queries";
    static void writeFixtures() {
        // 900 by 900 pixels over 4 by 4 inches at JPEG quality 92. The tests rebuild the same JPEG
        // with jpegOfDrawing to know its size, so pixels and quality must change in both places
        // together.
        fixtures::writePicturesPdf(path("picture.pdf"), {{PictureKind::JpegRgb, 900, 900, 4, 4, 92}});
        fixtures::writeFontsPdf(path("fonts.pdf"));
        fixtures::writeOutlinedPdf(path("outlined.pdf"));
    }
    static long long size(const std::string& f) { return (long long)fixtures::readFile(f).size(); }
    // Compared with the file's size, this sum shows that the rows share out the whole file: a byte
    // left out or counted twice changes it.
    static long long rowsSum(const json& space) {
        long long sum = 0;
        for (const json& r : space["rows"]) sum += r["bytes"].get<long long>();
        return sum;
    }
    // A label with no row counts as 0 bytes, so a missing category fails the caller's lower bound
    // with a plain number. Only the first row with the label is read.
    static long long row(const json& space, const std::string& label) {
        for (const json& r : space["rows"])
            if (r["label"] == label) return r["bytes"].get<long long>();
        return 0;
    }
};

TEST_F(OptimizeQueriesTest, EveryPresetDecodesWithTheSharedCodecAndCanBeActedOn) {
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    // Must stop the test when the list is empty, because the next line reads the first entry. The
    // save tests also take presets[0] by position as the standard preset.
    ASSERT_GE(presets.size(), 1u);
    EXPECT_EQ(presets[0]["id"], "standard");
    std::set<std::string> ids;
    for (const json& p : presets) {
        std::string id = p["id"].get<std::string>();
        // insert reports false in second when the id is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(ids.insert(id).second) << "duplicate id " << id;
        EXPECT_FALSE(p["title"].get<std::string>().empty()) << id;
        EXPECT_FALSE(p["note"].get<std::string>().empty()) << id;
        wire::SettingsError err;
        auto s = wire::decodeSettings(p["settings"], &err);
        // Stops here on failure, since the checks below dereference s. err.field then tells which
        // setting was refused.
        ASSERT_TRUE(s) << id << ": " << err.field;
        // Complete as sent: decoding dropped nothing, so encoding gives the same object back.
        EXPECT_EQ(wire::encodeSettings(*s), p["settings"]) << id;
        EXPECT_FALSE(wire::unsupportedValue(*s)) << id;
        // Quality is optional in the decoded settings, so a preset could leave it out and still
        // decode. Colour and grey must both carry one.
        EXPECT_TRUE(s->images.color.quality && s->images.gray.quality) << id;
    }
}

TEST_F(OptimizeQueriesTest, AuditPartsAddUpToTheFileAndFindThePicture) {
    std::string f = path("picture.pdf");
    long long jpeg = (long long)fixtures::jpegOfDrawing(900, 900, 3, 92).size();
    json a = okResult(*engine, wire::cmd::optimizeAudit, {{"src", f}});
    EXPECT_EQ(a["total"].get<long long>(), size(f));
    long long images = a["images"].get<long long>();
    EXPECT_GE(images, jpeg);
    // Up to one per cent on top of the JPEG data is allowed for what is stored along with it. A
    // JPEG of 200,000 bytes may be reported as 200,000 to 202,000.
    EXPECT_LE(images, jpeg + jpeg / 100);
    EXPECT_GT(a["content"].get<long long>(), 0);
    // The sum below can't catch this alone: images 900, fonts 50, content 100 and other -50 still
    // add up to a total of 1,000.
    EXPECT_GE(a["other"].get<long long>(), 0);
    EXPECT_EQ(images + a["fonts"].get<long long>() + a["content"].get<long long>() + a["other"].get<long long>(),
              a["total"].get<long long>());
}

// The same documents as written here and as qpdf rewrites them (object streams, linearised), so
// objects inside object streams and cross-reference streams are measured too.
TEST_F(OptimizeQueriesTest, SpaceRowsAddUpWhateverTheFileLayout) {
    // The name serves as the trace text and as the file name of qpdf's rewrite, so it must be
    // unique within the table.
    struct Case {
        const char* name;
        const char* input;
        const char* qpdfOptions;  // nullptr: the fixture as written
        bool linearized;
    };
    const Case cases[] = {
        {"picture", "picture.pdf", nullptr, false},
        {"picture-objstm", "picture.pdf", "--object-streams=generate", false},
        {"fonts", "fonts.pdf", nullptr, false},
        {"fonts-objstm", "fonts.pdf", "--object-streams=generate", false},
        {"outlined-linear", "outlined.pdf", "--linearize", true},
        {"outlined-linear-objstm", "outlined.pdf", "--linearize --object-streams=generate", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = path(c.input);
        if (c.qpdfOptions) {
            std::string out = path(std::string(c.name) + ".pdf");
            // qpdf exits with 3 when it only has warnings, so demanding 0 also rejects a rewrite
            // that qpdf was unsure about.
            ASSERT_EQ(enginetest::exitStatus("qpdf " + std::string(c.qpdfOptions) + " " + shellQuote(f) + " " +
                                             shellQuote(out)),
                      0);
            // From here on the rewritten file is the one queried and the one whose size is
            // expected, not the fixture it came from.
            f = out;
        }
        json s = okResult(*engine, wire::cmd::optimizeSpace, {{"src", f}});
        EXPECT_EQ(s["total"].get<long long>(), size(f));
        EXPECT_EQ(rowsSum(s), size(f));
        EXPECT_EQ(s["linearized"].get<bool>(), c.linearized);
        // The engine sends the page count as a number and pdfinfo prints text, so the number is
        // turned into text before comparing.
        EXPECT_EQ(std::to_string(s["pages"].get<int>()), enginetest::pdfInfoField(f, "Pages"));
        EXPECT_EQ(s["version"], enginetest::pdfInfoField(f, "PDF version"));
        // The largest possible start value lets the first row pass. After that each row may equal
        // the one before it but not exceed it.
        long long previous = LLONG_MAX;
        double percents = 0;
        for (const json& r : s["rows"]) {
            long long b = r["bytes"].get<long long>();
            EXPECT_GT(b, 0) << r.dump();
            EXPECT_LE(b, previous) << "rows are sorted by size";
            previous = b;
            percents += r["percent"].get<double>();
        }
        // Each row's percentage may be off by up to 0.1 through rounding, so the tolerance grows
        // with the rows: with 8 rows, 99.2 to 100.8 passes.
        EXPECT_NEAR(percents, 100.0, 0.1 * double(s["rows"].size()));
        // Chosen by input, so the bounds also hold for the rewrite with object streams. A picture
        // is itself a stream and can't be packed into one.
        if (std::string(c.input) == "picture.pdf") {
            long long jpeg = (long long)fixtures::jpegOfDrawing(900, 900, 3, 92).size();
            EXPECT_GE(row(s, "Images"), jpeg);
            EXPECT_LE(row(s, "Images"), jpeg + jpeg / 100);
        }
        if (std::string(c.input) == "fonts.pdf") {
            EXPECT_GT(row(s, "Fonts"), 600000);
        }
        if (std::string(c.input) == "outlined.pdf") {
            EXPECT_GT(row(s, "Bookmarks"), 0);
        }
    }
}

TEST_F(OptimizeQueriesTest, SpaceVersionIsTheLaterOfHeaderAndCatalogue) {
    struct Case {
        const char* header;
        const char* catalogue;  // the catalogue's /Version entry, "" for none
        const char* version;
    };
    // A catalogue version counts only if it is a name that reads as a version, and only upwards:
    // /1.4 lifts 1.3 to 1.4 but leaves 1.7 alone. The name /junk and the string (1.6) are both
    // ignored.
    const Case cases[] = {
        {"1.3", "/Version /1.4", "1.4"},
        {"1.7", "/Version /1.4", "1.7"},
        {"1.3", "/Version /junk", "1.3"},
        {"1.4", "/Version (1.6)", "1.4"},
        {"1.5", "", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " " + c.catalogue);
        fixtures::RawPdf raw;
        raw.addPage("BT /F1 12 Tf 72 700 Td (Versions) Tj ET");
        raw.catalog(c.catalogue);
        std::string bytes = raw.bytes();
        // Confirms what the next line relies on: "%PDF-" fills bytes 0 to 4, so the three
        // characters of the version start at byte 5.
        ASSERT_EQ(bytes.compare(0, 8, "%PDF-1.7"), 0);
        bytes.replace(5, 3, c.header);  // same length: the offsets stay right
        const std::string f = path("version.pdf");
        fixtures::writeFile(f, bytes);
        json s = okResult(*engine, wire::cmd::optimizeSpace, {{"src", f}});
        EXPECT_EQ(s["version"], c.version);
        // pdfinfo must come to the same answer, so the table's expectations are themselves checked
        // by a second reader.
        EXPECT_EQ(s["version"], enginetest::pdfInfoField(f, "PDF version"));
    }
}

TEST_F(OptimizeQueriesTest, FontsListsEachEmbeddedProgramOnce) {
    json fonts = okResult(*engine, wire::cmd::optimizeFonts, {{"src", path("fonts.pdf")}})["fonts"];
    ASSERT_EQ(fonts.size(), 2u) << fonts.dump();
    // Two font dictionaries share the subset program; Helvetica has no program and is not listed.
    EXPECT_EQ(fonts[0]["plain"], "DejaVuSans");
    EXPECT_EQ(fonts[0]["subset"], true);
    EXPECT_EQ(fonts[0]["type"], "TrueType");
    EXPECT_EQ(fonts[1]["plain"], "DejaVuSans-Bold");
    EXPECT_EQ(fonts[1]["subset"], false);
    EXPECT_EQ(fonts[1]["type"], "TrueType");
    // Fixes the order of the reply as well: the larger program is expected first.
    EXPECT_GT(fonts[0]["bytes"].get<long long>(), fonts[1]["bytes"].get<long long>());
    // The stored (compressed) program, not the font file's own size.
    long long wholeFile = (long long)fixtures::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").size();
    EXPECT_LT(fonts[0]["bytes"].get<long long>(), wholeFile);
    // With the line above this gives a window. For a font file of 750,000 bytes, the stored
    // program must be over 250,000 and under 750,000.
    EXPECT_GT(fonts[0]["bytes"].get<long long>(), wholeFile / 3);
}

TEST_F(OptimizeQueriesTest, EncryptedSourcesNeedTheirPassword) {
    std::string f = path("locked.pdf");
    fixtures::writeLockedPdf(fixtures::lockedFixture(fixtures::Lock::Aes256UserNoPrint), f);
    for (const wire::Command* cmd : {&wire::cmd::optimizeAudit, &wire::cmd::optimizeSpace, &wire::cmd::optimizeFonts}) {
        // Sends no password at all. The plain call is used because a refusal is the expected reply
        // here and its code has to be read.
        json wrong = engine->call(*cmd, {{"src", f}});
        EXPECT_EQ(wrong["code"], "password") << cmd->name;
        json ok = engine->call(*cmd, {{"src", f}, {"password", "u"}});
        EXPECT_TRUE(ok["ok"].get<bool>()) << ok.dump();
    }
    json s = okResult(*engine, wire::cmd::optimizeSpace, {{"src", f}, {"password", "u"}});
    // The encrypted file must add up too, so the rows have to count bytes as they are stored on
    // disk, not as they are after decryption.
    EXPECT_EQ(rowsSum(s), size(f));
}

TEST_F(OptimizeQueriesTest, DamagedFilesAreMeasuredOrRefusedNeverMiscounted) {
    for (const auto& d : fixtures::damagedFixtures()) {
        SCOPED_TRACE(d.name);
        std::string f = path(std::string("damaged-") + d.name + ".pdf");
        fixtures::writeDamagedPdf(d.damage, f);
        json r = engine->call(wire::cmd::optimizeSpace, {{"src", f}});
        // Either outcome is accepted for a damaged file, but not a wrong number: a successful
        // reply must account for each byte, and a refusal must carry the code "open".
        if (r["ok"].get<bool>()) {
            EXPECT_EQ(rowsSum(r["result"]), size(f));
        } else {
            EXPECT_EQ(r["code"], "open") << r.dump();
        }
        json a = engine->call(wire::cmd::optimizeAudit, {{"src", f}});
        // A refused audit passes whatever its code. Only a successful one is held to the file's
        // size.
        if (a["ok"].get<bool>()) {
            EXPECT_EQ(a["result"]["total"].get<long long>(), size(f));
        }
    }
}

}  // namespace
