// The real editor on files made to hurt a reader (the fixtures the engine's own hostile, deep and
// lying-size tests use): each opens in its window, or is refused with a sentence that says why, and
// Quit (the command behind Ctrl+Q, sent by the automation runner once the window is up) ends the
// application at once, however long the file's pages would take to read. MuPDF's complaints about
// such files do not flood standard error, and SIGTERM ends an editor that refused a file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/editor_process.h"
#include "fixtures/hostile_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

TEST(HostileFiles, EachOpensOrIsRefusedAndQuitEndsTheEditorAtOnce) {
    // The runner steps 0.4 s apart: the window's state is logged once it is up, then Quit is chosen.
    constexpr double kStepGapMs = 400;
    // Quit is answered within 2 s; the bound checked here leaves room for a loaded machine.
    constexpr double kQuitBoundMs = 2000 * 3;
    constexpr uintmax_t kMostErrorBytes = 256 * 1024;
    for (const fixtures::HostileFile& row : fixtures::hostileAndDeepFiles()) {
        SCOPED_TRACE(row.name);
        fixtures::ScratchDir dir("e2e-" + row.name);
        const std::string file = dir / (row.name + ".pdf");
        row.write(file);
        fixtures::writeFile(dir / "steps.json", R"([{"log": true}, {"quit": true}])");
        fs::create_directories(dir / "home");
        const e2e::Child::Environment env = {
            {"ORVIK_DEVSCRIPT", "steps.json"},         {"HOME", dir / "home"},
            {"XDG_CONFIG_HOME", dir / "home/.config"}, {"XDG_DATA_HOME", dir / "home/.local/share"},
            {"XDG_CACHE_HOME", dir / "home/.cache"},   {"XDG_RUNTIME_DIR", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"},          {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},         {"ORVIK_ENGINE_LOG", std::nullopt},
        };
        const std::string logPath = dir / "stderr.log";
        const Clock::time_point started = Clock::now();
        e2e::Child editor({ORVIK_EDITOR_PATH, file}, env, dir.path(), logPath);

        std::optional<int> status;
        double openMs = 0, quitMs = 0;
        if (row.refused) {
            ASSERT_TRUE(e2e::waitForText(logPath,
                                         "devscript: ERROR The file could not be opened: This PDF is damaged: its "
                                         "page tree claims 2147483647 pages, more than the file can hold.",
                                         60000))
                << fixtures::readFile(logPath);
            openMs = msSince(started);
            const Clock::time_point asked = Clock::now();
            editor.signal(SIGTERM);
            status = editor.wait(30000);
            quitMs = msSince(asked);
        } else {
            ASSERT_TRUE(e2e::waitForText(logPath, "devscript: generation", 60000)) << fixtures::readFile(logPath);
            openMs = msSince(started);
            const Clock::time_point logged = Clock::now();
            status = editor.wait(30000);
            quitMs = std::max(0.0, msSince(logged) - kStepGapMs);
        }
        ASSERT_TRUE(status) << "the editor did not end\n" << fixtures::readFile(logPath);
        EXPECT_EQ(*status, 0) << fixtures::readFile(logPath);
        EXPECT_LT(quitMs, kQuitBoundMs);
        const uintmax_t errorBytes = fs::file_size(logPath);
        EXPECT_LT(errorBytes, kMostErrorBytes) << fixtures::readFile(logPath).substr(0, 4000);
        std::printf("%-24s window or refusal after %6.0f ms, ended %5.0f ms after Quit, %7ju bytes on stderr\n",
                    row.name.c_str(), openMs, quitMs, errorBytes);
    }
}

}  // namespace
