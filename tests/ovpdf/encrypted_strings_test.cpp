// Edits of encrypted files keep the strings they do not change: page labels, outline titles and
// document information of an AES-256 file whose objects sit in object streams, read back by qpdf.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// qpdf's page labels and outline titles of a file opened with password.
json labelsAndOutline(const std::string& path, const std::string& password) {
    // Output that is not JSON becomes a null value, whose "labels" has size 0, so the test's check
    // for two labels fails on it.
    int status = 0;
    std::string out =
        fixtures::runCommand("qpdf --password=" + fixtures::shellQuote(password) +
                                 " --json=2 --json-key=pagelabels --json-key=outlines " + fixtures::shellQuote(path),
                             &status);
    json j = json::parse(out, nullptr, false);
    if (j.is_discarded()) return json();
    json titles = json::array();
    // Takes the entries of the outlines array itself and does not descend into their children.
    for (const auto& item : j["outlines"]) titles.push_back(item["title"]);
    return {{"labels", j["pagelabels"]}, {"titles", titles}};
}

// Each edit starts again from the same source, so edits do not build on each other and a failure
// points to one command. The source is read once before the loop, and each output must match those
// readings except in the field its own edit sets.
TEST(EncryptedStrings, EditsOfAnAes256FileWithObjectStreamsKeepLabelsOutlineAndInfo) {
    struct Edit {
        wire::Command cmd;
        json extra;
        bool changesTitle;
    };
    // Page numbers count from 0. Moving page 3 to the front is held to the same labels as the
    // other edits, since the whole label list is compared.
    const Edit edits[] = {
        {wire::cmd::docSetMetadata, {{"metadata", {{"author", "Someone Else"}}}}, false},
        {wire::cmd::docSetMetadata, {{"metadata", {{"title", "Neuer Titel"}}}}, true},
        {wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}, false},
        {wire::cmd::pagesMove, {{"pages", {3}}, {"to", 0}}, false},
        {wire::cmd::annotsAdd,
         {{"page", 0}, {"kind", "freetext"}, {"rect", {50, 50, 250, 100}}, {"contents", "Note"}, {"size", 12}},
         false},
        {wire::cmd::linksAdd, {{"page", 0}, {"rect", {50, 50, 250, 80}}, {"uri", "https://example.com"}}, false},
        {wire::cmd::formsAdd, {{"page", 1}, {"type", "text"}, {"rect", {50, 50, 250, 80}}}, false},
    };
    fixtures::ScratchDir dir("encrypted-strings");
    std::string src = dir / "labelled.pdf";
    fixtures::writeLabelledAes256Pdf(src, "u", "o");
    ASSERT_EQ(fixtures::encryptionOf(src, "u"), "R6");
    json expected = labelsAndOutline(src, "u");
    // The source is checked first because two empty readings would compare equal in the loop and
    // hide a loss.
    ASSERT_EQ(expected["labels"].size(), 2u) << expected.dump();
    ASSERT_EQ(expected["titles"], json({"Einf\u00fchrung", "Second chapter"}));
    std::string title = enginetest::pdfInfoField(src, "Title", "u");
    ASSERT_EQ(title, "Handbuch f\u00fcr \u00dcbersetzer \u2014 \u6f22\u5b57");

    EngineProcess engine;
    int n = 0;
    for (const auto& e : edits) {
        SCOPED_TRACE(std::string(e.cmd.name) + " " + e.extra.dump());
        std::string dst = dir / ("out-" + std::to_string(n++) + ".pdf");
        json args = e.extra;
        args["password"] = "u";
        enginetest::editTo(engine, e.cmd, args, src, dst);
        EXPECT_EQ(fixtures::encryptionOf(dst, "u"), "R6");
        EXPECT_EQ(labelsAndOutline(dst, "u"), expected);
        EXPECT_EQ(enginetest::pdfInfoField(dst, "Title", "u"), e.changesTitle ? "Neuer Titel" : title);
        // contains is asked first because operator[] on a const json needs the key to exist. The
        // title edit must leave the author at "Orvik Tests": setting one field may not clear
        // another.
        EXPECT_EQ(
            enginetest::pdfInfoField(dst, "Author", "u"),
            e.extra.contains("metadata") && e.extra["metadata"].contains("author") ? "Someone Else" : "Orvik Tests");
    }
}

}  // namespace
