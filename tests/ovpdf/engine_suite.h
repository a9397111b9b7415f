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

}  // namespace enginetest
