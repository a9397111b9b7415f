#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fixtures/pdf_builder.h"

using fixtures::runCommand;
using fixtures::shellQuote;

namespace enginetest {

json okResult(EngineProcess& engine, const wire::Command& cmd, const json& args) {
    json r = engine.call(cmd, args);
    EXPECT_TRUE(r.value("ok", false)) << cmd.name << ": " << r.dump() << "\n" << engine.errorOutput();
    return r.value("result", json::object());
}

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
        if (line.rfind(field + ":", 0) != 0) continue;
        size_t v = line.find_first_not_of(' ', field.size() + 1);
        return v == std::string::npos ? "" : line.substr(v);
    }
    return "<none>";
}

std::vector<std::string> tempLeftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& name : fixtures::listDir(dir))
        if (name.find(".orvik-") != std::string::npos) found.push_back(name);
    return found;
}

}  // namespace enginetest
