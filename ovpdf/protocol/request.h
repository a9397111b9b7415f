// One request while it runs: its id, command and arguments, the worker thread's MuPDF context,
// the cookie that aborts long MuPDF work, and the MuPDF warnings it collected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pdfcore/mupdf.h"
#include "protocol/args.h"

namespace ovpdf {

class Request {
public:
    Request(int64_t id, std::string cmd, Args args) : id(id), cmd(std::move(cmd)), args(std::move(args)) {}
    ~Request() { args.scrubPassword(); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const int64_t id;
    const std::string cmd;
    Args args;

    fz_context* ctx = nullptr;  // the worker thread's own context, set before the handler runs
    fz_cookie cookie{};         // abort is set at shutdown

    // Time spent reading each page so far, all readings of the request together (kept by
    // export/page_guard.h's PageReading; the threads of a fan-out share it under the mutex).
    std::mutex pageTimeMu;
    std::map<int, std::chrono::steady_clock::duration> pageTime;

    // Keeps an object alive until the request is gone, which is after its reply was sent: freeing a
    // large parsed document takes long enough to be worth keeping out of the reply's way.
    void releaseAfterReply(std::shared_ptr<void> object) { afterReply_.push_back(std::move(object)); }

    void warn(const char* message);
    // The collected warnings, the last one marked with its repeat count.
    std::vector<std::string> warnings() const;

private:
    std::vector<std::shared_ptr<void>> afterReply_;
    std::vector<std::string> warnings_;
    std::string lastWarning_;
    int repeats_ = 0;
    bool lastStored_ = false;  // the last message made it into the capped list
};

}  // namespace ovpdf
