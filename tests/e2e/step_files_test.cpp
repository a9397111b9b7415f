// Step files the runner cannot run: each is reported with one line on standard error, no step
// runs, and the editor goes on with its document as usual (it is then ended as a session end
// would end it). All cases run side by side, each editor in its own folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/e2e_fixtures.h"
#include "e2e/editor_process.h"
#include "fixtures/pdf_builder.h"

namespace fs = std::filesystem;

namespace {

struct StepFileCase {
    const char* name;
    const char* variable;            // ORVIK_DEVSCRIPT
    const char* contents;            // written to steps.json; nullptr: nothing written there
    std::vector<std::string> lines;  // every devscript line the run writes, in order
};

std::vector<std::string> devscriptLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(fixtures::readFile(path));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("devscript: ");
        if (at != std::string::npos) lines.push_back(line.substr(at + 11));
    }
    return lines;
}

TEST(StepFiles, AFileThatCannotRunIsReportedOnceAndTheEditorGoesOn) {
    const std::string bad = "cannot run the step file ";
    const std::vector<StepFileCase> cases = {
        {"missing", "absent.json", nullptr, {bad + "absent.json: it does not exist"}},
        {"folder", "steps.d", nullptr, {bad + "steps.d: it is a folder"}},
        {"empty file", "steps.json", "", {bad + "steps.json: it is not JSON"}},
        {"cut short", "steps.json", "[{\"mode\": \"edit\"", {bad + "steps.json: it is not JSON"}},
        {"an object", "steps.json", "{\"mode\": \"edit\"}", {bad + "steps.json: it is not a list of steps"}},
        {"a text", "steps.json", "\"mode\"", {bad + "steps.json: it is not a list of steps"}},
        {"a number among steps", "steps.json", "[{\"log\": true}, 3]", {bad + "steps.json: step 2 is not an object"}},
        {"a list among steps", "steps.json", "[[{\"log\": true}]]", {bad + "steps.json: step 1 is not an object"}},
        // For comparison: an empty list runs at once to its end.
        {"an empty list", "steps.json", "[]", {"done"}},
        // The switch without a step file: alerts are logged (the text file is no PDF), no run starts.
        {"the switch alone", "", nullptr, {"re:ERROR .*: This file could not be opened as a PDF\\."}},
        // The switch off: the alert is shown, nothing is logged and nothing runs.
        {"the switch off", nullptr, "[{\"log\": true}]", {}},
    };
    struct Running {
        std::string dir;
        std::unique_ptr<e2e::Child> editor;
    };
    std::vector<Running> runs;
    for (const StepFileCase& c : cases) {
        const std::string dir = fixtures::makeTempDir("stepfile");
        fs::create_directories(dir + "/home");
        fs::create_directories(dir + "/steps.d");
        e2e::writeReport(dir + "/report.pdf");
        fixtures::writeFile(dir + "/notes.txt", "not a PDF\n");
        if (c.contents) fixtures::writeFile(dir + "/steps.json", c.contents);
        const e2e::Child::Environment env = {
            {"ORVIK_DEVSCRIPT", c.variable ? std::optional<std::string>(c.variable) : std::nullopt},
            {"HOME", dir + "/home"},
            {"XDG_CONFIG_HOME", dir + "/home/.config"},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DISPLAY", std::nullopt},
            {"ORVIK_ENGINE_LOG", "1"}};
        std::vector<std::string> argv = {ORVIK_EDITOR_PATH};
        if (!c.variable || !*c.variable) argv.push_back("notes.txt");
        argv.push_back("report.pdf");
        runs.push_back({dir, std::make_unique<e2e::Child>(argv, env, dir, dir + "/stderr.log")});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string log = runs[i].dir + "/stderr.log";
        // The one line comes when the window is built; a run would start a second after it. With
        // the switch off the window's first page request (in the engine's log) says it is built.
        const std::string first = cases[i].lines.empty() ? "engine: " : "devscript: ";
        EXPECT_TRUE(e2e::waitForText(log, first, 60000)) << "the window was not built";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<std::string> lines = devscriptLines(runs[i].dir + "/stderr.log");
        ASSERT_EQ(lines.size(), cases[i].lines.size()) << fixtures::readFile(runs[i].dir + "/stderr.log");
        for (size_t k = 0; k < lines.size(); ++k) {
            const std::string& want = cases[i].lines[k];
            if (want.starts_with("re:"))
                EXPECT_TRUE(std::regex_match(lines[k], std::regex(want.substr(3)))) << lines[k];
            else
                EXPECT_EQ(lines[k], want);
        }
        EXPECT_TRUE(runs[i].editor->running()) << "the editor did not go on";
        runs[i].editor->signal(SIGTERM);
        EXPECT_EQ(runs[i].editor->wait(30000), std::optional<int>(0));
    }
}

}  // namespace
