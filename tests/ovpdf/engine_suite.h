// The set-up the engine suites share. ScratchSuite gives a suite its own folder (removed when the
// test process exits) and calls the suite's static writeFixtures(), when it has one, once the folder
// exists. EngineSuite adds one engine process for the suite's tests. A suite names its folder with
// kTag:
//     struct PagesTest : EngineSuite<PagesTest> {
//         static constexpr const char* kTag = "pages";
//         static void writeFixtures() { fixtures::writeOutlinedPdf(path("outlined.pdf")); }
//     };
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine_process.h"
#include "fixtures/pdf_builder.h"

namespace enginetest {

template <class Suite>
struct ScratchSuite : ::testing::Test {
    static void SetUpTestSuite() {
        dir = fixtures::makeTempDir(Suite::kTag);
        if constexpr (requires { Suite::writeFixtures(); }) Suite::writeFixtures();
    }
    // A path inside the suite's folder.
    static std::string path(const std::string& name) { return dir + "/" + name; }
    static inline std::string dir;
};

template <class Suite>
struct EngineSuite : ScratchSuite<Suite> {
    static void SetUpTestSuite() {
        ScratchSuite<Suite>::SetUpTestSuite();
        engine = new EngineProcess();
    }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
    }
    static inline EngineProcess* engine = nullptr;
};

// Complete optimised-save settings that change nothing: the base a test turns single fields on in.
inline json noChangeOptimizeSettings() {
    json kind = {{"method", "off"}, {"ppi", 150}, {"above", 225}, {"compression", "retain"}, {"quality", "medium"}};
    json mono = {{"method", "off"}, {"ppi", 300}, {"above", 450}, {"compression", "retain"}};
    json s = {{"compat", "retain"},
              {"images", {{"enabled", false}, {"color", kind}, {"gray", kind}, {"mono", mono}, {"only_smaller", true}}},
              {"fonts", {{"subset", false}, {"unembed", json::array()}}},
              {"objects", json::object()},
              {"user", json::object()},
              {"clean", {{"compression", "retain"}}}};
    for (const char* k : {"form_actions", "flatten_fields", "javascript", "alternates", "thumbnails", "tags",
                          "print_settings", "search_index", "bookmarks"})
        s["objects"][k] = false;
    for (const char* k :
         {"comments", "metadata", "object_data", "attachments", "external_refs", "private_data", "hidden_layers"})
        s["user"][k] = false;
    for (const char* k :
         {"flate_encode", "lzw_to_flate", "bad_bookmarks", "bad_links", "unused_dests", "optimize_content", "web_view"})
        s["clean"][k] = false;
    return s;
}

}  // namespace enginetest
