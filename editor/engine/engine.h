// The one client of the engine process: launches it, writes request lines to its standard input,
// matches reply lines from its standard output to their requests by id, and hands each outcome to
// the caller, either asynchronously on the GUI thread (call) or by blocking the caller (callSync).
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_failure.h"
#include "wire/commands.h"

namespace orvik {

// What to launch: the engine executable and its arguments (none for the real engine).
struct EngineLaunch {
    QString program;
    QStringList arguments;
};

// Where the engine lives: <dir of the editor>/Engine/ovpdf_main in the build tree,
// <prefix>/share/orvik-pdf-editor/Engine/ovpdf_main when installed, else $ORVIK_ROOT/Engine/ovpdf_main.
// Returns the path to try (which may not exist; launching then fails with "start").
QString locateEngine();

class Engine {
public:
    // The client every document shares; created on first use and kept for the whole process.
    static Engine& shared();

    explicit Engine(EngineLaunch launch);
    // Ends a running engine and waits for the client's threads (used by tests; the shared client is
    // never destroyed).
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Launches the engine process unless one is running.
    void start();
    // Sends one request; completion runs later on the GUI thread, always asynchronously.
    void call(const wire::Command& cmd, const Json& args, EngineCompletion completion);
    // Sends one request and blocks until its outcome or the time-out; throws EngineError.
    Json callSync(const wire::Command& cmd, const Json& args = Json::object(), double timeoutSeconds = 600);
    // Asks a running engine to quit (the quit line, then end of input); does not wait for it.
    void stop();
    // Ends the running engine at the user's request: its waiting requests fail with "stopped".
    void stopCurrentJob();

    // Process id of the current run, or -1 (tests).
    pid_t currentPid() const;
    // The id the next request will get (tests).
    long long peekNextId() const;

private:
    struct Fd;
    struct Waiting {
        int run;
        EngineCompletion cb;
    };
    struct RunState {
        int number = 0;
        pid_t pid = -1;
        bool exited = false;
        std::chrono::steady_clock::time_point killAt = std::chrono::steady_clock::time_point::max();
        std::thread io;
    };
    struct WriteJob {
        std::shared_ptr<Fd> fd;
        std::string line;
        long long id = 0;  // 0 for the quit line
        int run = 0;
        bool closeAfter = false;
    };

    void send(const std::string& cmd, const Json& args, EngineCompletion cb);
    void launchLocked();
    void ioLoop(RunState* rs, int outFd, int errFd);
    void onOutput(int run, const char* data, size_t n);
    void handleLine(const std::string& line);
    void endRun(int run);
    void writerLoop();
    void failWrite(long long id, int run);
    bool processRunningLocked() const;

    const EngineLaunch launch_;

    mutable std::mutex lock_;  // guards everything from here to writeQueue_
    std::shared_ptr<Fd> input_;
    std::string buffer_;
    std::map<long long, Waiting> waiting_;
    long long nextID_ = 1;
    int run_ = 0;
    std::set<int> stopping_;
    std::vector<std::unique_ptr<RunState>> runs_;  // every run's state; threads joined at destruction
    RunState* process_ = nullptr;                  // the current run while its process lives

    std::mutex writeMutex_;  // guards the write queue
    std::condition_variable writeCv_;
    std::deque<WriteJob> writeQueue_;
    bool writerQuit_ = false;
    std::thread writer_;

    // Every launch happens on this thread: the engine ends when the thread that started it ends,
    // so it must be one that lives as long as the client, whoever asked for the launch.
    void launcherLoop();
    std::mutex launchMutex_;
    std::condition_variable launchCv_;
    std::function<void()> launchJob_;
    bool launchDone_ = false;
    bool launcherQuit_ = false;
    std::thread launcher_;
};

// True when every number in the value is finite and every string is valid UTF-8 (so the value can
// be written as a JSON request).
bool isWritableJson(const Json& value);

}  // namespace orvik
