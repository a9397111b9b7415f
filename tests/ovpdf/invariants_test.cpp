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

struct Writer {
    wire::Command cmd;
    json extra;
    bool keepsEncryption;
};

// Optimised-save settings that touch every stage: pictures, structure, discards and clean-up.
json optimizeSettings() {
    json kind = {{"method", "bicubic"}, {"ppi", 150}, {"above", 225}, {"compression", "jpeg"}, {"quality", "medium"}};
    return {{"compat", "retain"},
            {"images",
             {{"enabled", true},
              {"color", kind},
              {"gray", kind},
              {"mono", {{"method", "bicubic"}, {"ppi", 300}, {"above", 450}, {"compression", "ccitt"}}},
              {"only_smaller", true}}},
            {"fonts", {{"subset", true}, {"unembed", json::array()}}},
            {"objects",
             {{"form_actions", true},
              {"flatten_fields", false},
              {"javascript", true},
              {"alternates", true},
              {"thumbnails", true},
              {"tags", true},
              {"print_settings", true},
              {"search_index", true},
              {"bookmarks", false}}},
            {"user",
             {{"comments", false},
              {"metadata", false},
              {"object_data", true},
              {"attachments", true},
              {"external_refs", true},
              {"private_data", true},
              {"hidden_layers", true}}},
            {"clean",
             {{"compression", "full"},
              {"flate_encode", true},
              {"lzw_to_flate", true},
              {"bad_bookmarks", true},
              {"bad_links", true},
              {"unused_dests", true},
              {"optimize_content", true},
              {"web_view", true}}}};
}

TEST(Invariants, SourceUnchangedAndEncryptionKeptExceptByRemoval) {
    fixtures::ScratchDir dir("invariants");
    std::string picture = dir / "picture.jpg";
    fixtures::writeJpeg(picture, 40, 20);
    const Writer writers[] = {
        {wire::cmd::docSetMetadata, {{"metadata", {{"title", "Changed"}, {"author", ""}}}}, true},
        {wire::cmd::docSaveFinal, json::object(), true},
        {wire::cmd::securityRemove, json::object(), false},
        {wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}, true},
        {wire::cmd::pagesMove, {{"pages", {1}}, {"to", 0}}, true},
        {wire::cmd::pagesCrop, {{"pages", {0}}, {"rect", {10, 10, 300, 300}}}, true},
        {wire::cmd::annotsAdd,
         {{"page", 0}, {"kind", "freetext"}, {"rect", {50, 50, 250, 100}}, {"contents", "Note"}, {"size", 12}},
         true},
        {wire::cmd::annotsDeleteAll, json::object(), true},
        {wire::cmd::formsAdd, {{"page", 1}, {"type", "text"}, {"rect", {50, 50, 250, 80}}}, true},
        {wire::cmd::formsSetValues, {{"values", {{"Text1", "x"}}}}, true},
        {wire::cmd::linksAdd, {{"page", 0}, {"rect", {50, 50, 250, 80}}, {"uri", "https://example.com"}}, true},
        {wire::cmd::linksDetect, json::object(), true},
        {wire::cmd::drawShape,
         {{"page", 0},
          {"shape", "ellipse"},
          {"rect", {50, 50, 250, 100}},
          {"stroke", "#336699"},
          {"fill", nullptr},
          {"width", 2},
          {"opacity", 0.5}},
         true},
        {wire::cmd::annotsFlatten, json::object(), true},
        {wire::cmd::formsFlatten, json::object(), true},
        {wire::cmd::imagesInsert, {{"page", 1}, {"rect", {50, 50, 250, 100}}, {"file", picture}}, true},
        {wire::cmd::optimizeSave, {{"settings", optimizeSettings()}}, true},
        {wire::cmd::optimizeRun,
         {{"preset", "small"}, {"images", true}, {"fonts", true}, {"remove_metadata", true}},
         true},
        {wire::cmd::textAdd,
         {{"page", 0}, {"rect", {50, 50, 250, 100}}, {"text", "Added"}, {"style", enginetest::plainTextStyle()}},
         true},
        {wire::cmd::ocrApply,
         {{"results",
           {{{"page", 1},
             {"lines",
              {{{"text", "Seen"},
                {"bbox", {50, 50, 100, 62}},
                {"angle", 0},
                {"width", 50},
                {"height", 12},
                {"origin", {50, 52}}}}}}}}},
         true},
        {wire::cmd::objectsReplaceColor, {{"find", "#000000"}, {"replace", "#FF0000"}, {"tolerance", 0.1}}, true},
    };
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
            std::string dst = dir / (s.name + "-" + std::string(w.cmd.name) + ".pdf");
            json args = w.extra;
            args["src"] = s.path;
            args["dst"] = dst;
            args["password"] = s.password;
            json reply = engine.call(w.cmd, args);
            ASSERT_EQ(reply["ok"], true) << reply.dump();
            EXPECT_EQ(fixtures::sha256File(s.path), before);
            bool encrypted = s.encrypted && w.keepsEncryption;
            int expected = !encrypted ? 2 : s.password.empty() ? 3 : 0;
            EXPECT_EQ(enginetest::qpdfRequiresPassword(dst), expected);
            std::string readPassword = encrypted ? s.password : "";
            EXPECT_EQ(enginetest::pdfInfoField(dst, "Pages", readPassword), s.name == "plain" ? "3" : "2");
            // Re-opens in the engine with the password the editor keeps for the document.
            json info = engine.call(wire::cmd::docInfo, {{"src", dst}, {"password", s.password}});
            EXPECT_EQ(info["ok"], true) << info.dump();
            EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
        }
    }
}

}  // namespace
