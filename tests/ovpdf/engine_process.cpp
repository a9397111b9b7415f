/*
 * Forks the engine with pipes on its three standard streams and exchanges JSON with it, one value
 * per line. A request goes from call through send to writeRaw; the reply comes back through
 * readLine, which keeps bytes after the newline in outBuf_ for its next use. call takes the next
 * line as its own reply, so replies to earlier send calls must be read first. wait sets exited_
 * once the child is reaped, which tells the destructor not to kill or reap it again.
 */
#include "engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace enginetest {

std::string enginePath() {
    return ORVIK_ENGINE_PATH;
}

EngineProcess::EngineProcess() {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps these descriptors out of other programs the tests start; a stray copy of the
    // write end would keep the engine from seeing end of file after closeInput. The dup2 copies do
    // not inherit the flag, so streams 0 to 2 survive execl.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execl(enginePath().c_str(), "ovpdf_main", (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Lets errorOutput read until the pipe is empty and return instead of waiting for more.
    fcntl(err_, F_SETFL, O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
}

EngineProcess::~EngineProcess() {
    if (in_ >= 0) close(in_);
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void EngineProcess::writeRaw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(in_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) throw std::runtime_error("engine input closed");
        off += size_t(n);
    }
}

void EngineProcess::send(long long id, const wire::Command& cmd, const json& args) {
    writeRaw(json{{"id", id}, {"cmd", cmd.name}, {"args", args}}.dump() + "\n");
}

std::optional<std::string> EngineProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = outBuf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = outBuf_.substr(0, nl);
            outBuf_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the deadline decides.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[65536];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        outBuf_.append(buf, size_t(n));
    }
}

json EngineProcess::call(const wire::Command& cmd, const json& args) {
    long long id = nextId_++;
    send(id, cmd, args);
    auto line = readLine(std::chrono::seconds(300));
    if (!line) throw std::runtime_error("no reply to " + std::string(cmd.name));
    json reply = json::parse(*line);
    if (reply.value("id", -1LL) != id) throw std::runtime_error("reply for another id: " + *line);
    return reply;
}

void EngineProcess::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

int EngineProcess::wait(std::chrono::milliseconds timeout) {
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            // Death by a signal maps to 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void EngineProcess::signal(int sig) {
    kill(pid_, sig);
}

std::string EngineProcess::errorOutput() {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) errBuf_.append(buf, size_t(n));
    return errBuf_;
}

}  // namespace enginetest
