// The input as the source of edits: its first page's content rewritten (a colour replaced, which
// rewrites every operator that sets one) and saved, the page turned and saved, and the file saved
// as the user's copy. Each runs as the engine runs a request: on a thread with the engine's stack,
// within a request's memory budget and the page time limit. Failures are fine; crashes, hangs and
// memory errors are what this looks for.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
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

namespace fs = std::filesystem;

constexpr const char* kFolderPrefix = "orvik-fuzz-edit-";

// The run's own folder for the input and the edits' outputs, named after the process. A run that
// was killed (libFuzzer ends a slow input with _Exit, CI with SIGKILL) leaves its folder behind:
// each run removes the folders of runs that are no longer alive, and its own at exit.
fs::path g_folder;

void removeDeadRunsFolders(const fs::path& base) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        char* stop = nullptr;
        const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(kFolderPrefix), &stop, 10);
        if (pid <= 0 || *stop != 0 || pid == ::getpid()) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) continue;  // still running
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

void removeOwnFolder() {
    std::error_code ignored;
    if (!g_folder.empty()) fs::remove_all(g_folder, ignored);
}

bool makeOwnFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    removeDeadRunsFolders(base);
    g_folder = base / (kFolderPrefix + std::to_string(::getpid()));
    fs::remove_all(g_folder, ec);
    if (!fs::create_directory(g_folder, ec) || ec) return false;
    fs::permissions(g_folder, fs::perms::owner_all, ec);
    std::atexit(removeOwnFolder);
    return true;
}

std::string pathOf(const char* what) {
    return (g_folder / (std::string(what) + ".pdf")).string();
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

// The edits run on a thread with the engine's stack. Every reading of a page by one request shares
// the page's time limit, which is lowered so that the edits of one input together stay below
// libFuzzer's limit for one input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("ORVIK_ENGINE_PAGE_SECONDS", "2", 1);
    ovpdf::useEngineThreadStacks();
    if (!makeOwnFolder()) {
        std::fprintf(stderr, "fuzz_edit_page: no folder of its own could be made in the temporary folder\n");
        std::abort();
    }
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
