// Reads request lines, dispatches them to the worker pool and writes exactly one reply line per
// dispatched request to the reply descriptor.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "protocol/registry.h"
#include "runtime/worker_pool.h"

namespace ovpdf {

class Request;

class Server {
public:
    explicit Server(int replyFd);

    // Handles one input line (without its newline). Returns false for the quit line.
    bool handleLine(std::string_view line);
    // The quit line: running requests are aborted and queued ones are not started; each of them
    // replies "stopped". Waits for the workers up to the given time and removes temporaries.
    void shutdown(std::chrono::milliseconds wait);
    // End of input: every accepted request runs to its end and replies.
    void finish();

private:
    void run(const std::shared_ptr<Request>& req, const Command& cmd);
    void writeReply(const json& reply);
    void replyFailure(int64_t id, const std::string& code, const std::string& message);

    const int replyFd_;
    const size_t memoryLimit_;  // bytes MuPDF may hold for all requests together, and for one edit
    std::mutex writeMutex_;
    std::mutex runningMutex_;
    std::set<Request*> running_;  // guarded by runningMutex_, as is stopping_
    bool stopping_ = false;
    WorkerPool pool_;
};

// Turns any exception into (code, user message); the detail for the log goes into *detail.
std::pair<std::string, std::string> describeFailure(std::exception_ptr e, std::string* detail);

}  // namespace ovpdf
