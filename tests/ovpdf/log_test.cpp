// The engine's log (standard error) holds one line per record whatever a request carries: control
// characters are escaped, and passwords are masked wherever they sit in the arguments.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "engine_process.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// Splits at line feeds only. A carriage return stays inside its line, where the test can still
// find it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

TEST(EngineLog, ControlCharactersInArgumentsCannotForgeLines) {
    fixtures::ScratchDir dir("log-forge");
    EngineProcess engine;
    // Has the shape of a complete log record, so it would pass for one if it ever came to stand at
    // the start of a line.
    const std::string forged = "orvik-engine 2026-01-01T00:00:00Z #7 doc.save_final 1ms ok";
    for (const std::string& sep : {std::string("\n"), std::string("\r"), std::string("\x1b[2K\n")}) {
        json reply = engine.call(wire::cmd::docInfo, {{"src", dir / ("missing.pdf" + sep + forged)}});
        // The file does not exist, so each request fails, and its path with the control characters
        // is what the log has to cope with.
        EXPECT_EQ(reply["code"], "io") << reply.dump();
    }
    // Closing the input lets the engine finish, and waiting for its end makes sure that the whole
    // log has been collected before it is read.
    engine.closeInput();
    engine.wait(std::chrono::seconds(30));
    for (const auto& line : lines(engine.errorOutput())) {
        // Only the start of a line is tested: the text itself may appear within a record, as long
        // as it does not begin one.
        EXPECT_NE(line.rfind("orvik-engine 2026-01-01", 0), 0u) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

TEST(EngineLog, DebugLoggingMasksPasswordsAtAnyDepth) {
    fixtures::ScratchDir dir("log-password");
    std::string src = dir / "doc.pdf";
    fixtures::writeTextPdf(src, 1);
    ::setenv("ORVIK_ENGINE_LOG", "debug", 1);
    EngineProcess engine;
    ::unsetenv("ORVIK_ENGINE_LOG");
    // Passwords sit at the top level, in a nested object and in an object within a list, next to a
    // list entry that is a plain string. Each has its own value, so a failure tells which place
    // was missed.
    json args = {{"src", src},
                 {"password", "secret-top"},
                 {"options", {{"password", "secret-nested"}, {"owner_password", "secret-owner"}}},
                 {"items", {{{"password", "secret-in-list"}}, "plain"}}};
    EXPECT_EQ(engine.call(wire::cmd::docInfo, args)["ok"], true);
    engine.closeInput();
    engine.wait(std::chrono::seconds(30));
    std::string log = engine.errorOutput();
    // Without this check the search for the passwords would also succeed on a log that holds no
    // arguments at all.
    EXPECT_NE(log.find("doc.info {"), std::string::npos) << log;  // the arguments were dumped
    for (const char* secret : {"secret-top", "secret-nested", "secret-owner", "secret-in-list"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

}  // namespace
