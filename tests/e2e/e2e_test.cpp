// The end-to-end cases: each tests/e2e/cases/<name>.steps.json drives the real editor (with the
// real engine, Tesseract and LibreOffice behind it) on the offscreen platform, or under a private
// Xvfb when its expectations ask for a display; <name>.expect.json says which input files to
// write, which devscript lines must appear in order, how the run ends and what the files it
// writes must hold, read back with qpdf, pdftotext, pdfinfo and pdftoppm.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "e2e/e2e_fixtures.h"
#include "e2e/editor_process.h"
#include "e2e/output_checks.h"
#include "fixtures/pdf_builder.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> caseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ORVIK_E2E_CASES)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".steps.json";
        if (file.size() > suffix.size() && file.ends_with(suffix))
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines the runner and the alerts wrote, without their "devscript: " prefix.
std::vector<std::string> devscriptLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    const std::string prefix = "devscript: ";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) lines.push_back(line.substr(at + prefix.size()));
    }
    return lines;
}

// An expected line: the exact text, or after "re:" a regular expression for the whole line.
bool lineMatches(const std::string& expected, const std::string& line) {
    if (expected.starts_with("re:")) return std::regex_match(line, std::regex(expected.substr(3)));
    return expected == line;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "    " + l + "\n";
    return out;
}

class EndToEnd : public testing::TestWithParam<std::string> {};

TEST_P(EndToEnd, StepsWriteTheirLinesAndFiles) {
    const std::string name = GetParam();
    const std::string casesDir = ORVIK_E2E_CASES;
    const Json expect = Json::parse(fixtures::readFile(casesDir + "/" + name + ".expect.json"));
    const std::string dir = fixtures::makeTempDir("e2e-" + name);
    fs::create_directories(dir + "/home");
    // "$CASE" in a step or a variable stands for the case's folder (the engine takes absolute paths).
    const auto inCase = [&dir](std::string text) {
        for (size_t at = text.find("$CASE"); at != std::string::npos; at = text.find("$CASE", at))
            text.replace(at, 5, dir);
        return text;
    };
    fixtures::writeFile(dir + "/steps.json", inCase(fixtures::readFile(casesDir + "/" + name + ".steps.json")));

    std::map<std::string, uintmax_t> inputSizes;
    for (const auto& [file, recipe] : e2e::entry(expect, "fixtures").items()) {
        ASSERT_TRUE(e2e::writeFixture(recipe.get<std::string>(), dir + "/" + file, dir)) << "no recipe " << recipe;
        if (fs::is_regular_file(dir + "/" + file)) inputSizes[file] = fs::file_size(dir + "/" + file);
    }

    e2e::Child::Environment env = {
        {"ORVIK_DEVSCRIPT", "steps.json"},  // relative: the runner reads it from the working folder
        {"HOME", dir + "/home"},
        {"XDG_CONFIG_HOME", dir + "/home/.config"},
        {"XDG_DATA_HOME", dir + "/home/.local/share"},
        {"XDG_CACHE_HOME", dir + "/home/.cache"},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"ORVIK_ENGINE_LOG", "1"},  // the engine's lines beside the runner's, for a failure's report
    };
    for (const auto& [k, v] : e2e::entry(expect, "env").items()) env[k] = inCase(v.get<std::string>());

    // Cases that take pictures of the window run under their own X server with the capture helper.
    const bool wantsDisplay = expect.value("display", false);
    std::optional<e2e::XServer> x;
    if (wantsDisplay) {
        x.emplace();
        if (!x->display().empty()) {
            env["QT_QPA_PLATFORM"] = "xcb";
            env["DISPLAY"] = x->display();
        }
    }
    const bool pictures = wantsDisplay && !x->display().empty();

    std::vector<std::string> argv = {ORVIK_EDITOR_PATH};
    for (const auto& f : e2e::entry(expect, "open")) argv.push_back(f.get<std::string>());
    const std::string logPath = dir + "/stderr.log";
    e2e::Child editor(argv, env, dir, logPath);
    std::optional<e2e::Child> helper;
    if (pictures)
        helper.emplace(std::vector<std::string>{"bash", std::string(ORVIK_SOURCE_ROOT) + "/scripts/capture-helper.sh",
                                                dir, std::to_string(editor.pid())},
                       e2e::Child::Environment{{"DISPLAY", x->display()}}, dir, dir + "/helper.log");

    const int timeoutMs = expect.value("timeout", 180) * 1000;
    const std::string ends = expect.value("ends", "quit");
    std::optional<int> status;
    if (ends == "quit") {
        status = editor.wait(timeoutMs);
    } else {
        // The run ends with "done" and the editor goes on: it is ended as a session end would.
        const bool done = e2e::waitForText(logPath, "devscript: done\n", timeoutMs);
        EXPECT_TRUE(done) << "no \"done\" within the time";
        EXPECT_TRUE(editor.running()) << "the editor ended after \"done\"";
        editor.signal(SIGTERM);
        status = editor.wait(30000);
    }
    const std::string log = fixtures::readFile(logPath);
    const std::vector<std::string> lines = devscriptLines(log);
    ASSERT_TRUE(status) << "the editor did not end; its lines:\n" << joined(lines);
    EXPECT_EQ(*status, 0) << log;

    // The expected lines, in this order, among the lines written.
    size_t at = 0;
    std::vector<bool> expected(lines.size(), false);
    for (const auto& e : e2e::entry(expect, "log")) {
        const std::string want = e.get<std::string>();
        while (at < lines.size() && !lineMatches(want, lines[at])) ++at;
        ASSERT_LT(at, lines.size()) << "missing, in order: " << want << "\nthe lines written:\n" << joined(lines);
        expected[at++] = true;
    }
    if (ends == "quit") {
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "done") == lines.end()) << "quit then done";
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(expected[i] || !lines[i].starts_with("ERROR ")) << "unexpected: " << lines[i];
    }

    for (const auto& [file, checks] : e2e::entry(expect, "files").items()) {
        SCOPED_TRACE(file);
        if (checks.value("picture", false) && !pictures) {
            std::cout << "[  NOTE    ] " << file << " not checked: Xvfb is not installed\n";
            continue;
        }
        e2e::checkOutput(dir, file, checks, inputSizes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
