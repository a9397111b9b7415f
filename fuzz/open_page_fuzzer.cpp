// The input as a request's source file: opened and its first page listed by the engine's own
// read-only commands, within a request's memory budget. Failures are fine; crashes, hangs and
// memory errors are what this looks for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "pdfcore/context.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace {

const char* const kCommands[] = {"doc.info",   "security.inspect", "annots.list",    "links.list",
                                 "forms.list", "objects.list",     "text.paragraphs"};

// In the temporary folder (TMPDIR when set), named after the process.
std::string inputPath() {
    static const std::string path = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        return (base / ("orvik-fuzz-" + std::to_string(::getpid()) + ".pdf")).string();
    }();
    return path;
}

bool writeInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(inputPath().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Pages are read under a time limit; it is lowered so that the commands of one input together stay
// below libFuzzer's limit for one input, and a page that takes too long shows as the engine's
// failure rather than as a hang.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("ORVIK_ENGINE_PAGE_SECONDS", "2", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeInput(data, size)) return 0;
    pdfcore::ContextPool::setThreadWarningSink([](const char*) {});
    for (const char* name : kCommands) {
        const ovpdf::Command* cmd = ovpdf::Registry::instance().find(name);
        if (!cmd) continue;
        ovpdf::Request req(1, name, ovpdf::Args(ovpdf::json{{"src", inputPath()}, {"page", 0}}));
        req.ctx = pdfcore::ctx();
        pdfcore::AllocationBudget budget(size_t(512) << 20);
        try {
            cmd->handler(req);
        } catch (...) {
            // A failure reply in the engine.
        }
    }
    ::unlink(inputPath().c_str());
    return 0;
}
