#include "protocol/server.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <qpdf/QPDFExc.hh>
#include <thread>

#include "pdfcore/context.h"
#include "pdfcore/document.h"
#include "pdfcore/error.h"
#include "pdfcore/strings.h"
#include "protocol/failure.h"
#include "protocol/request.h"
#include "protocol/request_line.h"
#include "runtime/log.h"
#include "runtime/temp_files.h"

namespace ovpdf {
namespace {

std::string isoNow() {
    char buf[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Passwords never reach the log, wherever they sit in the arguments: every value under a key that
// names a password is masked, at any depth the log shows. Arguments nested deeper than that are
// summarised, so that a hostile request cannot make the copy, or its printing, recurse without end.
constexpr int kLoggedDepth = 32;

json masked(const json& v, int depth = 0) {
    if (v.is_structured() && depth >= kLoggedDepth) return "(nested deeper than the log shows)";
    if (v.is_object()) {
        json out = json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::string key = it.key();
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            out[it.key()] = key.find("password") != std::string::npos ? json("***") : masked(it.value(), depth + 1);
        }
        return out;
    }
    if (v.is_array()) {
        json out = json::array();
        for (const auto& item : v) out.push_back(masked(item, depth + 1));
        return out;
    }
    return v;
}

// 3 GiB for all requests together, and for any one of them; ORVIK_ENGINE_MEMORY_LIMIT_MB lowers it
// (tests, small machines).
size_t memoryLimit() {
    size_t limit = size_t(3) << 30;
    if (const char* v = std::getenv("ORVIK_ENGINE_MEMORY_LIMIT_MB")) {
        char* end = nullptr;
        unsigned long long mb = std::strtoull(v, &end, 10);
        if (end != v && *end == 0 && mb > 0 && mb < (1ull << 40)) limit = size_t(mb) << 20;
    }
    return limit;
}

int poolSize() {
    unsigned hw = std::thread::hardware_concurrency();
    return int(std::max(3u, hw ? hw : 3u));
}

}  // namespace

std::pair<std::string, std::string> describeFailure(std::exception_ptr e, std::string* detail) {
    try {
        std::rethrow_exception(e);
    } catch (const Failure& f) {
        *detail = f.detail.empty() ? f.what() : f.what() + std::string(" [") + f.detail + "]";
        return {f.code, f.what()};
    } catch (const pdfcore::OpenError& o) {
        *detail = o.what();
        using K = pdfcore::OpenError::Kind;
        switch (o.kind) {
            case K::Unreadable:
                return {code::io, "The PDF file could not be read."};
            case K::NotPdf:
                return {code::open, msg::notPdf};
            case K::NeedsPassword:
                return {code::password, msg::needsPassword};
            case K::WrongPassword:
                return {code::password, msg::wrongPassword};
        }
    } catch (const pdfcore::Error& m) {
        *detail = std::string("mupdf: ") + m.what();
        if (m.isMemory()) return {code::memory, msg::memory};
        return {code::damaged, msg::damaged};
    } catch (const QPDFExc& q) {
        *detail = std::string("qpdf: ") + q.what();
        if (q.getErrorCode() == qpdf_e_password) return {code::password, msg::wrongPassword};
        return {code::damaged, msg::damaged};
    } catch (const std::bad_alloc&) {
        *detail = "out of memory";
        return {code::memory, msg::memory};
    } catch (const std::exception& x) {
        *detail = x.what();
    } catch (...) {
        *detail = "unknown exception";
    }
    return {code::internal, msg::internal};
}

Server::Server(int replyFd) : replyFd_(replyFd), memoryLimit_(memoryLimit()), pool_(poolSize(), 2) {
    pdfcore::AllocationBudget::setProcessLimit(memoryLimit_);
}

void Server::writeReply(const json& reply) {
    std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(writeMutex_);
    // Stopped: the files are being removed and the process ends. A request that failed because its
    // files went away would report that, and nobody asked after a Stop.
    if (endingNow()) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(replyFd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The editor is gone: nobody can read replies any more.
            unlinkAllTempFiles();
            ::_exit(0);
        }
        p += n;
        left -= size_t(n);
    }
}

void Server::replyFailure(int64_t id, const std::string& code, const std::string& message) {
    writeReply({{"id", id}, {"ok", false}, {"error", message}, {"code", code}});
}

bool Server::handleLine(std::string_view line) {
    RequestLine r = parseRequestLine(line);
    switch (r.kind) {
        case RequestLine::Kind::Ignore:
            if (!r.log.empty()) logLine("orvik-engine " + isoNow() + " " + r.log);
            return true;
        case RequestLine::Kind::Quit:
            return false;
        case RequestLine::Kind::Fail:
            replyFailure(r.id, r.code, r.message);
            return true;
        case RequestLine::Kind::Dispatch:
            break;
    }
    const Command* cmd = Registry::instance().find(r.cmd);
    if (debugLogging()) logLine("orvik-engine #" + std::to_string(r.id) + " " + r.cmd + " " + masked(r.args).dump());
    auto req = std::make_shared<Request>(r.id, std::move(r.cmd), Args(std::move(r.args)));
    pool_.submit(cmd->lane, [this, req, cmd] { run(req, *cmd); });
    return true;
}

void Server::run(const std::shared_ptr<Request>& req, const Command& cmd) {
    auto started = std::chrono::steady_clock::now();
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        stopped = stopping_;
        if (!stopped) running_.insert(req.get());
    }
    json reply;
    std::string outcome = "ok";
    if (!stopped) {
        try {
            req->ctx = pdfcore::ctx();
            pdfcore::ContextPool::setThreadWarningSink([r = req.get()](const char* m) { r->warn(m); });
            // A query answers for one page of what the overlay shows; a third of the budget is more
            // than any page a reader can show needs, and several queries run at once.
            pdfcore::AllocationBudget budget(cmd.lane == wire::Lane::Query ? memoryLimit_ / 3 : memoryLimit_);
            json result = cmd.handler(*req);
            if (!result.is_object()) result = json::object();
            reply = {{"id", req->id}, {"ok", true}, {"result", std::move(result)}};
        } catch (...) {
            std::string detail;
            auto [code, message] = describeFailure(std::current_exception(), &detail);
            reply = {{"id", req->id}, {"ok", false}, {"error", message}, {"code", code}};
            outcome = "fail:" + code + " (" + detail + ")";
        }
        pdfcore::ContextPool::setThreadWarningSink(nullptr);
        {
            std::lock_guard<std::mutex> lock(runningMutex_);
            running_.erase(req.get());
        }
        // Work cut short by the abort flag may look finished (a page drawn in part), so whatever the
        // handler made of it, the request was stopped.
        stopped = req->cookie.abort != 0;
    }
    if (stopped) {
        reply = {{"id", req->id}, {"ok", false}, {"error", msg::stopped}, {"code", code::stopped}};
        outcome = "fail:stopped (the engine was told to quit" + (outcome == "ok" ? "" : "; " + outcome) + ")";
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    for (const auto& w : req->warnings()) logLine("orvik-engine #" + std::to_string(req->id) + " warning: " + w);
    logLine("orvik-engine " + isoNow() + " #" + std::to_string(req->id) + " " + req->cmd + " " + std::to_string(ms) +
            "ms " + outcome);
    writeReply(reply);
}

void Server::shutdown(std::chrono::milliseconds wait) {
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        stopping_ = true;
        for (Request* r : running_) r->cookie.abort = 1;
    }
    pool_.waitIdle(wait);
    unlinkAllTempFiles();
}

void Server::finish() {
    pool_.waitIdle();
    unlinkAllTempFiles();
}

}  // namespace ovpdf
