// The input as the source of edits: its first page's content rewritten (a colour replaced, which
// rewrites every operator that sets one) and saved, the page turned and saved, and the file saved
// as the user's copy. Each runs as the engine runs a request: on a thread with the engine's stack,
// within a request's memory budget and the page time limit. Failures are fine; crashes, hangs and
// memory errors are what this looks for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "pdfcore/context.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/thread_stack.h"

namespace {

struct Edit {
    const char* cmd;
    const char* args;  // besides "src" and "dst"
};

const Edit kEdits[] = {
    {"objects.replace_color", R"({"find":"#000000","replace":"#FF0000","tolerance":1})"},
    {"text.recolor_area", R"({"page":0,"rect":[0,0,612,792],"color":"#00FF00"})"},
    {"pages.rotate", R"({"pages":[0],"angle":90})"},
    {"doc.save_final", R"({})"},
};

std::string pathOf(const char* what) {
    return "/tmp/orvik-fuzz-edit-" + std::to_string(::getpid()) + "-" + what + ".pdf";
}

bool writeInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void runEdits(const std::string& src, const std::string& dst) {
    pdfcore::ContextPool::setThreadWarningSink([](const char*) {});
    for (const Edit& e : kEdits) {
        const ovpdf::Command* cmd = ovpdf::Registry::instance().find(e.cmd);
        if (!cmd) continue;
        nlohmann::json args = nlohmann::json::parse(e.args);
        args["src"] = src;
        args["dst"] = dst;
        ovpdf::Request req(1, e.cmd, ovpdf::Args(std::move(args)));
        req.ctx = pdfcore::ctx();
        pdfcore::AllocationBudget budget(size_t(512) << 20);
        try {
            cmd->handler(req);
        } catch (...) {
            // A failure reply in the engine.
        }
        ::unlink(dst.c_str());
    }
    pdfcore::ContextPool::setThreadWarningSink(nullptr);
}

}  // namespace

// The edits run on a thread with the engine's stack. Pages are read under a time limit lowered below libFuzzer's limit
// for one input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("ORVIK_ENGINE_PAGE_SECONDS", "4", 1);
    ovpdf::useEngineThreadStacks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string src = pathOf("src"), dst = pathOf("dst");
    if (!writeInput(src, data, size)) return 0;
    std::thread worker(runEdits, src, dst);
    worker.join();
    ::unlink(src.c_str());
    return 0;
}
