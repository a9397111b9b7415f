/*
 * Runs the engine as a child process and turns its line-based JSON replies into outcomes for the
 * callers. A request is registered in waiting_ under a fresh id, queued for the writer thread, and
 * written to the input of the run it was registered under. That run's io thread reads the replies
 * and hands each to the waiting callback with the same id; when the process ends, endRun fails
 * what is left. lock_ guards the runs and the waiting requests, writeMutex_ the queue, and the two
 * are never held together. Callbacks run with both released, so they may send again.
 */
#include "engine/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <limits>

extern char** environ;

namespace orvik {

namespace {

using Clock = std::chrono::steady_clock;

// How long a job ended by "Stop" may take to go before it is killed outright.
constexpr auto kStopGrace = std::chrono::seconds(3);
// After the process has gone, how long its output pipes may stay open (held by a stray child).
constexpr auto kDrainAfterExit = std::chrono::seconds(1);

void postToMain(std::function<void()> fn) {
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
}

bool writeAllFd(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// The request id of a reply: only a whole number in range counts; anything else is -1.
long long replyId(const Json& line) {
    auto it = line.find("id");
    if (it == line.end()) return -1;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_unsigned()) {
        auto u = it->get<unsigned long long>();
        return u > (unsigned long long)std::numeric_limits<long long>::max() ? -1 : (long long)u;
    }
    if (it->is_number_float()) {
        // Doubles hold every whole number up to 2^53, a little above 9.0e15, so within this limit
        // the conversion is exact: 7.0 gives 7, while 7.5 gives -1. Ids start at 1, so -1 matches
        // no request.
        double d = it->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return -1;
        return (long long)d;
    }
    return -1;
}

// Only a boolean true in "ok" is success; a missing "ok" or the string "true" is a failure. A
// success without an object in "result" yields {}, so callers can count on an object.
EngineResult outcomeOf(const Json& line) {
    auto ok = line.find("ok");
    if (ok != line.end() && ok->is_boolean() && ok->get<bool>()) {
        auto r = line.find("result");
        return EngineResult::success(r != line.end() && r->is_object() ? *r : Json::object());
    }
    auto e = line.find("error");
    auto c = line.find("code");
    EngineFailure f{
        e != line.end() && e->is_string() ? QString::fromStdString(e->get<std::string>())
                                          : QStringLiteral("Unknown error"),
        c != line.end() && c->is_string() ? QString::fromStdString(c->get<std::string>()) : QStringLiteral("error")};
    return EngineResult::failed(std::move(f));
}

}  // namespace

// The write end of one run's standard input; closed when the last holder lets go or on quit.
struct Engine::Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() { close(); }
    bool write(const std::string& s) {
        // The mutex is held for the whole line, so a close() from another thread waits for the
        // write to end and the descriptor number can't be reused halfway through it.
        std::lock_guard g(m);
        return fd >= 0 && writeAllFd(fd, s.data(), s.size());
    }
    void close() {
        std::lock_guard g(m);
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::mutex m;
    int fd;
};

bool isWritableJson(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float:
            // dump() writes NaN and infinity as null without an error, so they have to be caught
            // by value.
            return std::isfinite(v.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& item : v) {
                if (!isWritableJson(item)) return false;
            }
            if (v.is_object()) {
                // The loop above sees only an object's values; each key is wrapped as a string to
                // get the same UTF-8 check.
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!isWritableJson(Json(it.key()))) return false;
                }
            }
            return true;
        case Json::value_t::string:
            try {
                (void)v.dump();
                return true;
            } catch (const Json::exception&) {
                return false;
            }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            return false;
        default:
            return true;
    }
}

QString locateEngine() {
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList roots{appDir, appDir + "/../share/orvik-pdf-editor"};
    for (const QString& root : roots) {
        QFileInfo fi(root + "/Engine/ovpdf_main");
        if (fi.isFile()) return fi.canonicalFilePath();
    }
    const QString env = qEnvironmentVariable("ORVIK_ROOT");
    if (!env.isEmpty()) return QDir(env).filePath("Engine/ovpdf_main");
    // No engine anywhere: launching this path fails and every request reports "start".
    return roots.front() + "/Engine/ovpdf_main";
}

Engine& Engine::shared() {
    // Never destroyed: completions and the engine's threads may outlive static destruction.
    static Engine* engine = new Engine({locateEngine(), {}});
    return *engine;
}

Engine::Engine(EngineLaunch launch) : launch_(std::move(launch)) {
    // Writing to an engine that has gone must give a write error, not end the editor.
    ::signal(SIGPIPE, SIG_IGN);
    writer_ = std::thread([this] { writerLoop(); });
    launcher_ = std::thread([this] { launcherLoop(); });
}

void Engine::launcherLoop() {
    std::unique_lock g(launchMutex_);
    while (true) {
        launchCv_.wait(g, [this] { return launcherQuit_ || launchJob_; });
        if (launcherQuit_) return;
        auto job = std::move(launchJob_);
        launchJob_ = nullptr;
        job();
        launchDone_ = true;
        launchCv_.notify_all();
    }
}

// The kill comes before the joins because an io thread leaves its loop only after its process has
// been reaped. The joins happen without lock_, which those threads need to finish. Writer and
// launcher go last, each woken by its quit flag.
Engine::~Engine() {
    {
        std::lock_guard g(lock_);
        for (auto& rs : runs_) {
            if (!rs->exited && rs->pid > 0) ::kill(rs->pid, SIGKILL);
        }
    }
    for (auto& rs : runs_) {
        if (rs->io.joinable()) rs->io.join();
    }
    {
        std::lock_guard g(writeMutex_);
        writerQuit_ = true;
    }
    writeCv_.notify_all();
    writer_.join();
    {
        std::lock_guard g(launchMutex_);
        launcherQuit_ = true;
    }
    launchCv_.notify_all();
    launcher_.join();
}

// The caller must hold lock_. exited is tested as well because process_ still points to the run
// between the reaping in ioLoop and endRun, and a request made in that gap has to launch a new
// run.
bool Engine::processRunningLocked() const {
    return process_ && !process_->exited && input_;
}

pid_t Engine::currentPid() const {
    std::lock_guard g(lock_);
    return processRunningLocked() ? process_->pid : -1;
}

long long Engine::peekNextId() const {
    std::lock_guard g(lock_);
    return nextID_;
}

void Engine::start() {
    std::lock_guard g(lock_);
    if (processRunningLocked()) return;
    launchLocked();
}

// The caller must hold lock_. Failure is not returned: process_ and input_ stay empty, which send
// then finds and reports as "start". The run number goes up even so.
void Engine::launchLocked() {
    const int R = ++run_;
    buffer_.clear();
    process_ = nullptr;
    input_.reset();

    const QByteArray program = QFile::encodeName(launch_.program);
    std::vector<QByteArray> argStore{program};
    for (const QString& a : launch_.arguments) argStore.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps these descriptors out of the engine and of later ones; the copies that
    // dup2 puts on 0, 1 and 2 don't have the flag and survive.
    int in[2], out[2], err[2], status[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return;
    }
    if (::pipe2(status, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        return;
    }

    pid_t pid = -1;
    auto spawn = [&] {
        pid = ::fork();
        if (pid == 0) {
            // Child: only async-signal-safe calls from here to exec.
            struct sigaction dfl {};
            // An ignored signal stays ignored across exec, so the engine would otherwise inherit
            // the constructor's SIG_IGN.
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), environ);
            int e = errno;
            (void)!::write(status[1], &e, sizeof e);
            ::_exit(127);
        }
    };
    {
        std::unique_lock g(launchMutex_);
        launchDone_ = false;
        // spawn refers to this function's locals, which stay alive because the wait below lasts
        // until the job has run. The caller's lock_ is held meanwhile, so the job must not take
        // it.
        launchJob_ = spawn;
        launchCv_.notify_all();
        launchCv_.wait(g, [this] { return launchDone_; });
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(status[1]);
    bool launched = false;
    if (pid > 0) {
        int e = 0;
        // The read blocks until the child's exec or its error report. It can end only because the
        // parent's own copy of the write end was closed above.
        ssize_t n;
        do n = ::read(status[0], &e, sizeof e);
        while (n < 0 && errno == EINTR);
        launched = (n == 0);  // exec closed the status pipe
        if (!launched) ::waitpid(pid, nullptr, 0);
    }
    ::close(status[0]);
    if (!launched) {
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        return;
    }

    auto rs = std::make_unique<RunState>();
    rs->number = R;
    rs->pid = pid;
    // runs_ never drops an entry before the client goes and holds it by pointer, so raw stays
    // valid for the io thread as the vector grows.
    RunState* raw = rs.get();
    input_ = std::make_shared<Fd>(in[1]);
    process_ = raw;
    raw->io = std::thread([this, raw, o = out[0], e = err[0]] { ioLoop(raw, o, e); });
    runs_.push_back(std::move(rs));
}

void Engine::ioLoop(RunState* rs, int outFd, int errFd) {
    const int R = rs->number;
    char buf[1 << 16];
    std::string errLine;
    bool exited = false;
    Clock::time_point exitTime;
    // The engine's log reaches the terminal only when asked for (ORVIK_ENGINE_LOG set, as for the
    // engine's own debug lines): a routine line per request is noise to a user starting the editor.
    const bool echoLog = !qEnvironmentVariableIsEmpty("ORVIK_ENGINE_LOG");
    // Output arrives in arbitrary pieces: "ab\ncd" prints "engine: ab" and keeps "cd" in errLine
    // for the next piece. flush prints a last line that has no newline of its own.
    auto echo = [&](const char* data, size_t n, bool flush) {
        if (!echoLog) return;
        errLine.append(data, n);
        size_t start = 0, nl;
        while ((nl = errLine.find('\n', start)) != std::string::npos) {
            std::string line = "engine: " + errLine.substr(start, nl - start + 1);
            writeAllFd(2, line.data(), line.size());
            start = nl + 1;
        }
        errLine.erase(0, start);
        if (flush && !errLine.empty()) {
            std::string line = "engine: " + errLine + "\n";
            writeAllFd(2, line.data(), line.size());
            errLine.clear();
        }
    };
    while (true) {
        pollfd fds[2];
        int nfds = 0;
        if (outFd >= 0) fds[nfds++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[nfds++] = {errFd, POLLIN, 0};
        if (nfds == 0 && exited) break;
        // The 100 ms limit keeps the exit check and the killAt deadline going while the engine is
        // silent. With both pipes closed this is just a pause.
        int pr = ::poll(fds, nfds, 100);
        if (pr > 0) {
            for (int i = 0; i < nfds; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                bool isOut = fds[i].fd == outFd;
                if (n <= 0) {
                    ::close(fds[i].fd);
                    (isOut ? outFd : errFd) = -1;
                    if (!isOut) echo("", 0, true);
                } else if (isOut) {
                    onOutput(R, buf, size_t(n));
                } else {
                    echo(buf, size_t(n), false);
                }
            }
        }
        std::lock_guard g(lock_);
        if (!exited) {
            // Only here is a started run reaped, under lock_ and together with setting exited.
            // Code that checks exited under the same lock before kill() therefore can't hit a
            // process id that has been given to another process.
            if (::waitpid(rs->pid, nullptr, WNOHANG) == rs->pid) {
                rs->exited = exited = true;
                exitTime = Clock::now();
            } else if (Clock::now() >= rs->killAt) {
                ::kill(rs->pid, SIGKILL);
            }
        }
        // A reply written just before the process ended is read before its requests are failed.
        if (exited && (nfds == 0 || Clock::now() - exitTime > kDrainAfterExit)) break;
    }
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    echo("", 0, true);
    endRun(R);
}

// Cuts the stream into lines: after {"id":1}, a newline and {"id" one line goes to handleLine and
// {"id" waits in buffer_ for its rest. The lines are handled after the lock is released, since
// handleLine takes it again.
void Engine::onOutput(int run, const char* data, size_t n) {
    std::vector<std::string> lines;
    {
        std::lock_guard g(lock_);
        if (run != run_) return;  // output of an earlier process is never parsed
        buffer_.append(data, n);
        size_t start = 0, nl;
        while ((nl = buffer_.find('\n', start)) != std::string::npos) {
            lines.emplace_back(buffer_, start, nl - start);
            start = nl + 1;
        }
        buffer_.erase(0, start);
    }
    for (const auto& line : lines) handleLine(line);
}

void Engine::handleLine(const std::string& line) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    long long id = replyId(j);
    EngineCompletion cb;
    {
        std::lock_guard g(lock_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        // Taking the entry out under the lock settles who completes the request: whichever of
        // handleLine, endRun and failWrite comes first, the others find nothing.
        cb = std::move(it->second.cb);
        waiting_.erase(it);
    }
    cb(outcomeOf(j));
}

void Engine::endRun(int run) {
    std::vector<EngineCompletion> ended;
    bool stopped;
    {
        std::lock_guard g(lock_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->second.run == run) {
                ended.push_back(std::move(it->second.cb));
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
        // A newer run may already be in place, and its process, input and buffer must survive the
        // end of this one.
        if (run == run_) {
            process_ = nullptr;
            input_.reset();
            buffer_.clear();
        }
        stopped = stopping_.erase(run) > 0;
    }
    const EngineResult outcome = EngineResult::failed(stopped ? EngineFailure::stopped() : EngineFailure::crash());
    for (auto& cb : ended) cb(outcome);
}

// cb may run on the caller's thread before send returns, when the launch fails or the arguments
// can't be written; otherwise it comes from an io thread or the writer. call evens this out
// through postToMain.
void Engine::send(const std::string& cmd, const Json& args, EngineCompletion cb) {
    start();
    long long id;
    std::shared_ptr<Fd> input;
    int run;
    {
        std::unique_lock g(lock_);
        if (!processRunningLocked()) {
            g.unlock();
            cb(EngineResult::failed(EngineFailure::start()));
            return;
        }
        id = nextID_++;
        run = run_;
        // Registered before the line is queued, or a fast reply could find nobody waiting.
        waiting_[id] = {run, cb};
        input = input_;
    }
    std::string line;
    bool ok = (args.is_object() || args.is_null()) && isWritableJson(args);
    if (ok) {
        try {
            line = Json{{"id", id}, {"cmd", cmd}, {"args", args.is_null() ? Json::object() : args}}.dump();
        } catch (const Json::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        {
            std::lock_guard g(lock_);
            waiting_.erase(id);
        }
        cb(EngineResult::failed(EngineFailure::badRequest()));
        return;
    }
    line.push_back('\n');
    {
        std::lock_guard g(writeMutex_);
        // The job carries the input of its own run, so a line can't reach a newer process if the
        // engine is relaunched while it waits.
        writeQueue_.push_back({std::move(input), std::move(line), id, run, false});
    }
    writeCv_.notify_one();
}

void Engine::writerLoop() {
    std::unique_lock g(writeMutex_);
    while (true) {
        writeCv_.wait(g, [this] { return writerQuit_ || !writeQueue_.empty(); });
        if (writeQueue_.empty()) return;
        WriteJob job = std::move(writeQueue_.front());
        writeQueue_.pop_front();
        // A write blocks while the engine's pipe is full; without the mutex, other threads can
        // still queue requests meanwhile.
        g.unlock();
        bool ok = job.fd && job.fd->write(job.line);
        if (job.closeAfter && job.fd) job.fd->close();
        if (!ok && job.id > 0) failWrite(job.id, job.run);
        job.fd.reset();
        g.lock();
        writeCv_.notify_all();  // stop() waits for the quit line to go out
    }
}

void Engine::failWrite(long long id, int run) {
    EngineCompletion cb;
    bool stopped;
    {
        std::lock_guard g(lock_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        cb = std::move(it->second.cb);
        waiting_.erase(it);
        // A write that fails because the user pressed "Stop" is a stop, not a crash.
        stopped = stopping_.count(run) > 0;
    }
    cb(EngineResult::failed(stopped ? EngineFailure::stopped() : EngineFailure::crash()));
}

void Engine::call(const wire::Command& cmd, const Json& args, EngineCompletion completion) {
    send(std::string(cmd.name), args, [completion = std::move(completion)](const EngineResult& r) {
        postToMain([completion, r] { completion(r); });
    });
}

Json Engine::callSync(const wire::Command& cmd, const Json& args, double timeoutSeconds) {
    struct Box {
        std::mutex m;
        std::condition_variable cv;
        std::optional<EngineResult> value;
    };
    // Shared: a reply that arrives after the time-out still has somewhere to go.
    auto box = std::make_shared<Box>();
    // The callback skips postToMain and fills the box from whichever thread has the outcome.
    // Through the event loop it would never arrive if the GUI thread were the one blocked here.
    send(std::string(cmd.name), args, [box](const EngineResult& r) {
        {
            std::lock_guard g(box->m);
            box->value = r;
        }
        box->cv.notify_all();
    });
    std::unique_lock g(box->m);
    auto limit = std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
    if (!box->cv.wait_for(g, limit, [&] { return box->value.has_value(); })) {
        // The request isn't withdrawn: it stays in waiting_ until it is answered or its run ends.
        throw EngineError(EngineFailure::timeout());
    }
    if (!box->value->ok()) throw EngineError(box->value->failure());
    return box->value->value();
}

void Engine::stop() {
    std::shared_ptr<Fd> input;
    {
        std::lock_guard g(lock_);
        if (!processRunningLocked()) return;
        input = input_;
    }
    // Queued behind the requests already written, so the line is never interleaved with one of
    // them. The quit line, not the end of the engine's input, ends its running requests at once:
    // at the end of its input the engine lets them finish.
    std::unique_lock g(writeMutex_);
    writeQueue_.push_back({std::move(input), std::string("{\"cmd\": \"") + wire::quit + "\"}\n", 0, 0, true});
    writeCv_.notify_all();
    // Half a second at most, so an engine that has stopped reading can't hold the caller here.
    writeCv_.wait_for(g, std::chrono::milliseconds(500), [this] { return writeQueue_.empty(); });
}

void Engine::stopCurrentJob() {
    std::lock_guard g(lock_);
    if (!processRunningLocked()) return;
    // The mark must be in place before the process ends, because endRun and failWrite read it to
    // tell "stopped" from "crash".
    stopping_.insert(run_);
    process_->killAt = Clock::now() + kStopGrace;
    ::kill(process_->pid, SIGTERM);
}

}  // namespace orvik
