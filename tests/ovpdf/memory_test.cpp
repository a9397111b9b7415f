// A request that needs more memory than the per-request budget fails with code "memory", writes
// nothing, and the engine goes on serving.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_process.h"
#include "fixtures/damaged_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

TEST(MemoryBudget, RequestOverTheBudgetFailsWithMemory) {
    fixtures::ScratchDir dir("memory");
    std::string bulky = dir / "bulky.pdf", small = dir / "small.pdf";
    fixtures::writeBulkyPdf(bulky, 24);  // rewriting it holds the 24 MiB picture in memory
    fixtures::writeTextPdf(small, 1);
    // The child inherits the lowered budget; the default (3 GiB) would not be reachable in a test.
    // Versions are written whole here: an update appended to the source never reads the picture.
    ::setenv("ORVIK_ENGINE_MEMORY_LIMIT_MB", "8", 1);
    ::setenv("ORVIK_WHOLE_VERSIONS", "1", 1);
    EngineProcess engine;
    ::unsetenv("ORVIK_ENGINE_MEMORY_LIMIT_MB");
    ::unsetenv("ORVIK_WHOLE_VERSIONS");
    json reply = engine.call(wire::cmd::docSetMetadata,
                             {{"src", bulky}, {"dst", dir / "next.pdf"}, {"metadata", {{"title", "x"}}}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["code"], "memory") << reply.dump();
    EXPECT_EQ(reply["error"], "The PDF engine ran out of memory for this request.");
    EXPECT_FALSE(fixtures::fileExists(dir / "next.pdf"));
    EXPECT_TRUE(enginetest::tempLeftovers(dir.path()).empty());
    // Work within the budget still succeeds afterwards.
    reply = engine.call(wire::cmd::docSetMetadata,
                        {{"src", small}, {"dst", dir / "small-2.pdf"}, {"metadata", {{"title", "y"}}}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(enginetest::pdfInfoField(dir / "small-2.pdf", "Title"), "y");
}

}  // namespace
