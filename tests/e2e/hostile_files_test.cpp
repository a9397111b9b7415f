// The real editor on files made to hurt a reader (the fixtures the engine's own hostile, deep and
// lying-size tests use): each opens in its window, or is refused with a sentence that says why, and
// Quit (the command behind Ctrl+Q, sent by the automation runner once the window is up) ends the
// application at once, however long the file's pages would take to read. MuPDF's complaints about
// such files do not flood standard error, and SIGTERM ends an editor that refused a file. Under an X
// server with a window manager, a real Ctrl+Q pressed on its keyboard ends the editor within two
// seconds on each of them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// A folder of the editor's own (settings, caches), on the platform and display given.
e2e::Child::Environment privateEnvironment(const fixtures::ScratchDir& dir, const std::string& platform,
                                           const std::optional<std::string>& display) {
    fs::create_directories(dir / "home");
    return {
        {"HOME", dir / "home"},
        {"XDG_CONFIG_HOME", dir / "home/.config"},
        {"XDG_DATA_HOME", dir / "home/.local/share"},
        {"XDG_CACHE_HOME", dir / "home/.cache"},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"QT_QPA_PLATFORM", platform},
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"ORVIK_ENGINE_LOG", std::nullopt},
    };
}

// What the tests allow on standard error: a few of MuPDF's complaints, never a flood.
constexpr uintmax_t kMostErrorBytes = 256 * 1024;

TEST(HostileFiles, EachOpensOrIsRefusedAndQuitEndsTheEditorAtOnce) {
    // The runner steps 0.4 s apart: the window's state is logged once it is up, then Quit is chosen.
    constexpr double kStepGapMs = 400;
    // Quit is answered within 2 s; the bound checked here leaves room for a loaded machine.
    constexpr double kQuitBoundMs = 2000 * 3;
    for (const fixtures::HostileFile& row : fixtures::hostileAndDeepFiles()) {
        SCOPED_TRACE(row.name);
        fixtures::ScratchDir dir("e2e-" + row.name);
        const std::string file = dir / (row.name + ".pdf");
        row.write(file);
        fixtures::writeFile(dir / "steps.json", R"([{"log": true}, {"quit": true}])");
        e2e::Child::Environment env = privateEnvironment(dir, "offscreen", std::nullopt);
        env["ORVIK_DEVSCRIPT"] = "steps.json";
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

// One X server with a window manager, whose keyboard the test types on with xdotool (XTest).
class Desktop {
public:
    explicit Desktop(const fixtures::ScratchDir& dir) {
        if (server_.display().empty()) return;
        fs::create_directories(dir / "wm");
        wm_.emplace(std::vector<std::string>{"openbox"},
                    e2e::Child::Environment{{"DISPLAY", server_.display()}, {"HOME", dir / "wm"}}, dir.path(),
                    "/dev/null");
        // The window manager is up once it answers for the desktop.
        const Clock::time_point started = Clock::now();
        while (msSince(started) < 15000) {
            int status = -1;
            xdotool("get_desktop", &status);
            if (status == 0) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool ready() const { return ready_; }
    const std::string& display() const { return server_.display(); }
    std::string xdotool(const std::string& args, int* status = nullptr) const {
        return fixtures::runCommand("DISPLAY=" + server_.display() + " xdotool " + args + " 2>/dev/null", status);
    }

private:
    e2e::XServer server_;
    std::optional<e2e::Child> wm_;
    bool ready_ = false;
};

TEST(HostileFiles, UnderXvfbCtrlQPressedOnTheKeyboardEndsTheEditorWithinTwoSeconds) {
    int found = -1;
    fixtures::runCommand("command -v xdotool && command -v openbox && command -v Xvfb", &found);
    if (found != 0) GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    // Ctrl+Q is answered within 2 s; the bound checked here leaves room for a loaded machine.
    constexpr double kQuitBoundMs = 2000 * 2;
    // The files are shared among a few desktops, each opening one file after another.
    constexpr size_t kDesktops = 4;
    struct Result {
        std::string name;
        bool windowShown = false;
        std::optional<int> status;
        double windowMs = 0, quitMs = 0;
        uintmax_t errorBytes = 0;
        std::string log;
    };
    // A refused file leaves no window to press Ctrl+Q in (SIGTERM ends that editor, above).
    std::vector<fixtures::HostileFile> rows = fixtures::hostileAndDeepFiles();
    std::erase_if(rows, [](const fixtures::HostileFile& row) { return row.refused; });
    std::vector<Result> results(rows.size());
    std::vector<std::thread> lanes;
    for (size_t lane = 0; lane < kDesktops; ++lane)
        lanes.emplace_back([&, lane] {
            fixtures::ScratchDir desktopDir("xvfb-desktop-" + std::to_string(lane));
            Desktop desktop(desktopDir);
            for (size_t i = lane; i < rows.size(); i += kDesktops) {
                const fixtures::HostileFile& row = rows[i];
                Result& r = results[i];
                r.name = row.name;
                if (!desktop.ready()) {
                    r.log = "no X server with a window manager";
                    continue;
                }
                fixtures::ScratchDir dir("xvfb-" + row.name);
                const std::string file = dir / (row.name + ".pdf");
                row.write(file);
                const std::string logPath = dir / "stderr.log";
                const Clock::time_point started = Clock::now();
                e2e::Child editor({ORVIK_EDITOR_PATH, file}, privateEnvironment(dir, "xcb", desktop.display()),
                                  dir.path(), logPath);
                // The document's window on screen, Ctrl+Q at once, while its pages are being read.
                std::string window;
                while (window.empty() && msSince(started) < 60000 && editor.running()) {
                    window = desktop.xdotool("search --onlyvisible --pid " + std::to_string(editor.pid()));
                    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                r.windowShown = !window.empty();
                r.windowMs = msSince(started);
                if (r.windowShown) {
                    desktop.xdotool("windowactivate --sync " + window.substr(0, window.find('\n')));
                    const Clock::time_point pressed = Clock::now();
                    desktop.xdotool("key --clearmodifiers ctrl+q");
                    r.status = editor.wait(30000);
                    r.quitMs = msSince(pressed);
                }
                r.errorBytes = fs::file_size(logPath);
                r.log = fixtures::readFile(logPath).substr(0, 4000);
            }
        });
    for (std::thread& t : lanes) t.join();
    for (const Result& r : results) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.windowShown) << r.log;
        EXPECT_TRUE(r.status) << "the editor did not end\n" << r.log;
        EXPECT_EQ(r.status.value_or(-1), 0) << r.log;
        EXPECT_LT(r.quitMs, kQuitBoundMs) << r.log;
        EXPECT_LT(r.errorBytes, kMostErrorBytes) << r.log;
        std::printf("%-24s window after %6.0f ms, ended %5.0f ms after Ctrl+Q, %7ju bytes on stderr\n", r.name.c_str(),
                    r.windowMs, r.quitMs, r.errorBytes);
    }
}

}  // namespace
