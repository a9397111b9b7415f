/*
 * Sends requests to the engine process and examines the files it leaves on disk. Edits go through
 * editTo, which fills in the paths and leaves the check of the reply to okResult, so a refused
 * request shows up in the test's output. Written files are then read by qpdf and poppler's
 * commands, started through a shell, so that the engine is not the only judge of its own output.
 * The rows of everyWriter hold no paths: a caller adds "src" and "dst" before sending one. No
 * state is kept between calls.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fixtures/pdf_builder.h"

using fixtures::runCommand;
using fixtures::shellQuote;

namespace enginetest {

// A failed check doesn't stop the caller, since EXPECT only records the failure. The caller then
// gets an empty object when the reply has no "result", so a test that goes on to index the result
// must expect missing keys.
json okResult(EngineProcess& engine, const wire::Command& cmd, const json& args) {
    json r = engine.call(cmd, args);
    EXPECT_TRUE(r.value("ok", false)) << cmd.name << ": " << r.dump() << "\n" << engine.errorOutput();
    return r.value("result", json::object());
}

// args is a copy, so the paths set here don't reach the caller's object, and any "src" or "dst"
// already in it is overwritten. dst is returned even when the edit failed and no file may be
// there.
std::string editTo(EngineProcess& engine, const wire::Command& cmd, json args, const std::string& src,
                   const std::string& dst, json* result) {
    args["src"] = src;
    args["dst"] = dst;
    json r = okResult(engine, cmd, args);
    if (result) *result = r;
    return dst;
}

json plainTextStyle() {
    return {{"font", "Liberation Sans"}, {"size", 12},     {"color", "#000000"}, {"bold", false},
            {"italic", false},           {"align", "left"}};
}

int exitStatus(const std::string& commandLine) {
    int status = -1;
    // The redirections bind to the last command of commandLine only, so a line joined with ";"
    // would still print from its earlier parts. Paths in it must already be quoted for the shell.
    runCommand(commandLine + " >/dev/null 2>&1", &status);
    return status;
}

int qpdfRequiresPassword(const std::string& path) {
    return exitStatus("qpdf --requires-password " + shellQuote(path));
}

std::string pdfText(const std::string& path, const std::string& password) {
    std::string pw = password.empty() ? "" : " -upw " + shellQuote(password);
    return runCommand("pdftotext -q" + pw + " " + shellQuote(path) + " - 2>/dev/null");
}

std::string pdfInfoField(const std::string& path, const std::string& field, const std::string& password) {
    std::string pw = password.empty() ? "" : " -upw " + shellQuote(password);
    std::stringstream out(runCommand("pdfinfo" + pw + " " + shellQuote(path) + " 2>/dev/null"));
    std::string line;
    while (std::getline(out, line)) {
        // Matching from position 0 with the colon included keeps "Page" from matching "Pages:" and
        // skips a field name that occurs inside another value. The first matching line wins.
        if (line.rfind(field + ":", 0) != 0) continue;
        // For "Pages:   3" the search starts at index 6, just after the colon, and stops at the
        // "3". A field with nothing but spaces after its colon gives "", which stays distinct from
        // an absent one.
        size_t v = line.find_first_not_of(' ', field.size() + 1);
        return v == std::string::npos ? "" : line.substr(v);
    }
    // Also the answer when pdfinfo can't open the file, as its error message is discarded and no
    // line is left to match.
    return "<none>";
}

namespace {

// Optimised-save settings that touch every stage: pictures, structure, discards and clean-up.
json optimizeSettings() {
    // Shared by colour and grey pictures. Black-and-white ones have their own entry because CCITT
    // codes one-bit pictures and JPEG doesn't. In both, "above" is 1.5 times "ppi": 225 for 150,
    // 450 for 300.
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

}  // namespace

std::vector<Writer> everyWriter(const std::string& picture) {
    // Rows follow the field order of Writer: command, arguments, keepsEncryption. Page numbers
    // count from 0, so "page" 1 is the second page. Only the removal of encryption has false in
    // the last place.
    return {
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
}

std::vector<std::string> tempLeftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& name : fixtures::listDir(dir))
        if (name.find(".orvik-") != std::string::npos) found.push_back(name);
    return found;
}

}  // namespace enginetest
