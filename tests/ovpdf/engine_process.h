// Runs the real engine executable as a child process and speaks its line protocol, the way the
// editor does: request lines on its standard input, reply lines from its standard output.
#pragma once

#include <sys/types.h>
#include <wire/commands.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace enginetest {

using json = nlohmann::json;

// Path of the engine under test (the build tree's Engine/ovpdf_main).
std::string enginePath();

class EngineProcess {
public:
    EngineProcess();
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Writes raw bytes to the engine's standard input.
    void writeRaw(const std::string& bytes);
    // Sends {"id":id,"cmd":cmd,"args":args} as one line.
    void send(long long id, const wire::Command& cmd, const json& args = json::object());
    // The next complete line from standard output, or nullopt after the time-out or at end of file.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Sends a request and returns its parsed reply (which must carry the same id).
    json call(const wire::Command& cmd, const json& args = json::object());

    void closeInput();
    // Waits for the process to end; returns its exit status or -1 on time-out.
    int wait(std::chrono::milliseconds timeout);
    void signal(int sig);
    pid_t pid() const { return pid_; }
    // What the engine wrote to standard error so far.
    std::string errorOutput();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuf_, errBuf_;
    long long nextId_ = 1000000;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace enginetest
