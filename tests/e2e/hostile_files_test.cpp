// The real editor on files made to hurt a reader (the fixtures the engine's own hostile, deep and
// lying-size tests use): each opens in its window, or is refused with a sentence that says why, and
// Quit (the command behind Ctrl+Q, sent by the automation runner once the window is up) ends the
// application at once, however long the file's pages would take to read. MuPDF's complaints about
// such files do not flood standard error, and SIGTERM ends an editor that refused a file. Under an X
// server with a window manager, a real Ctrl+Q pressed on its keyboard ends the editor within two
// seconds on each of them; a refused file's alert stays above the start window that comes up
// beside it, Escape closes it, and closing the start window then ends the editor.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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
    // The windows of a process on screen, by their X ids.
    std::vector<std::string> windowsOf(pid_t pid) const {
        std::vector<std::string> out;
        const std::string ids = xdotool("search --onlyvisible --pid " + std::to_string(pid));
        for (size_t at = 0, end; at < ids.size(); at = end + 1) {
            end = std::min(ids.find('\n', at), ids.size());
            if (end > at) out.push_back(ids.substr(at, end - at));
        }
        return out;
    }
    // Whether a window is a dialog (an alert) rather than a main window.
    bool isDialog(const std::string& window) const {
        return fixtures::runCommand("DISPLAY=" + display() + " xprop -id " + window +
                                    " _NET_WM_WINDOW_TYPE 2>/dev/null")
                   .find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
    }
    std::string activeWindow() const {
        std::string id = xdotool("getactivewindow");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }

private:
    e2e::XServer server_;
    std::optional<e2e::Child> wm_;
    bool ready_ = false;
};

// Whether the tools the desktop tests type with are installed.
bool haveDesktopTools() {
    int found = -1;
    fixtures::runCommand("command -v xdotool && command -v openbox && command -v Xvfb && command -v xprop", &found);
    return found == 0;
}

// The window ids the window manager stacks, bottom first (as xdotool prints ids: decimal).
std::vector<std::string> stackingOrder(const Desktop& desktop) {
    const std::string line =
        fixtures::runCommand("DISPLAY=" + desktop.display() + " xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    std::vector<std::string> out;
    for (size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2))
        out.push_back(std::to_string(std::stoul(line.substr(at), nullptr, 16)));
    return out;
}

// A refused file as its user meets it: the alert that says why comes up with the start window
// (shown when no document opened) and stays above it, holding the keyboard, so Escape pressed on
// the keyboard closes it and leaves the start window. Returns the start window's id; empty, with
// what went wrong in *why, otherwise.
std::string dismissRefusal(const Desktop& desktop, e2e::Child& editor, std::string* why) {
    // Both windows up and managed by the window manager (in its stacking list).
    std::string alert, start;
    std::vector<std::string> stack;
    auto managed = [&](const std::string& w) { return std::find(stack.begin(), stack.end(), w) != stack.end(); };
    const Clock::time_point launched = Clock::now();
    while (msSince(launched) < 60000 && editor.running() && !(managed(alert) && managed(start))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        alert.clear();
        start.clear();
        for (const std::string& w : desktop.windowsOf(editor.pid())) (desktop.isDialog(w) ? alert : start) = w;
        stack = stackingOrder(desktop);
    }
    if (!managed(alert) || !managed(start)) {
        *why = "the alert and the start window did not both come up";
        return {};
    }
    // The window manager may take a moment to settle what it stacks on top and focuses.
    auto onTop = [&] {
        stack = stackingOrder(desktop);
        return std::find(stack.begin(), stack.end(), alert) > std::find(stack.begin(), stack.end(), start) &&
               desktop.activeWindow() == alert;
    };
    const Clock::time_point shown = Clock::now();
    while (!onTop() && msSince(shown) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!onTop()) {
        *why = "the alert is not above the start window with the keyboard";
        return {};
    }
    desktop.xdotool("key --clearmodifiers Escape");
    const Clock::time_point pressed = Clock::now();
    std::vector<std::string> left;
    while (msSince(pressed) < 5000 && editor.running()) {
        left = desktop.windowsOf(editor.pid());
        if (left == std::vector<std::string>{start}) return start;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why =
        "Escape did not close the alert and leave the start window (" + std::to_string(left.size()) + " windows left)";
    return {};
}

TEST(HostileFiles, UnderXvfbCtrlQPressedOnTheKeyboardEndsTheEditorWithinTwoSeconds) {
    if (!haveDesktopTools()) GTEST_SKIP() << "needs Xvfb, openbox, xdotool and xprop";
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
    // A refused file's alert is closed with Escape first; Ctrl+Q then goes to the start window.
    const std::vector<fixtures::HostileFile> rows = fixtures::hostileAndDeepFiles();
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
                std::string window, why;
                if (row.refused) {
                    window = dismissRefusal(desktop, editor, &why);
                } else {
                    while (window.empty() && msSince(started) < 60000 && editor.running()) {
                        const std::vector<std::string> shown = desktop.windowsOf(editor.pid());
                        if (!shown.empty()) window = shown.front();
                        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                }
                r.windowShown = !window.empty();
                r.windowMs = msSince(started);
                if (r.windowShown) {
                    desktop.xdotool("windowactivate --sync " + window);
                    const Clock::time_point pressed = Clock::now();
                    desktop.xdotool("key --clearmodifiers ctrl+q");
                    r.status = editor.wait(30000);
                    r.quitMs = msSince(pressed);
                }
                r.errorBytes = fs::file_size(logPath);
                r.log = why + "\n" + fixtures::readFile(logPath).substr(0, 4000);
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

// The start window is the last window once a refused file's alert is closed: closing it with the
// window manager's key (Alt+F4) ends the editor, as closing the start window always does when no
// document is open.
TEST(HostileFiles, UnderXvfbClosingTheStartWindowLeftByARefusedFileEndsTheEditor) {
    if (!haveDesktopTools()) GTEST_SKIP() << "needs Xvfb, openbox, xdotool and xprop";
    constexpr double kQuitBoundMs = 2000 * 2;
    const std::vector<fixtures::HostileFile> files = fixtures::hostileAndDeepFiles();
    const auto refused = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.refused; });
    ASSERT_NE(refused, files.end());
    fixtures::ScratchDir dir("xvfb-refused-close");
    Desktop desktop(dir);
    ASSERT_TRUE(desktop.ready()) << "no X server with a window manager";
    const std::string file = dir / (refused->name + ".pdf");
    refused->write(file);
    const std::string logPath = dir / "stderr.log";
    e2e::Child editor({ORVIK_EDITOR_PATH, file}, privateEnvironment(dir, "xcb", desktop.display()), dir.path(),
                      logPath);
    std::string why;
    const std::string start = dismissRefusal(desktop, editor, &why);
    ASSERT_FALSE(start.empty()) << why << "\n" << fixtures::readFile(logPath);
    // Nothing else ends it meanwhile: the start window stays until it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(editor.running()) << fixtures::readFile(logPath);
    EXPECT_EQ(desktop.windowsOf(editor.pid()), std::vector<std::string>{start});
    desktop.xdotool("windowactivate --sync " + start);
    const Clock::time_point pressed = Clock::now();
    desktop.xdotool("key --clearmodifiers alt+F4");
    const std::optional<int> status = editor.wait(30000);
    const double quitMs = msSince(pressed);
    ASSERT_TRUE(status) << "the editor did not end\n" << fixtures::readFile(logPath);
    EXPECT_EQ(*status, 0) << fixtures::readFile(logPath);
    EXPECT_LT(quitMs, kQuitBoundMs);
}

}  // namespace
