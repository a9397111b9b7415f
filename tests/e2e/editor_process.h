// Running the real editor (and the X server and capture helper some cases need) as child
// processes of a test: environment, working folder and standard error chosen by the test.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class Child {
public:
    using Environment = std::map<std::string, std::optional<std::string>>;
    // Starts argv[0] (searched on PATH) in cwd with the test's environment changed by env (nullopt
    // removes the variable), standard error appended to errPath and standard output to outPath
    // (/dev/null when empty). extraFd, when >= 0, is given to the child as descriptor 3.
    Child(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
          const std::string& errPath, const std::string& outPath = {}, int extraFd = -1);
    ~Child();  // ends a child still running (SIGKILL) and reaps it
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to timeoutMs for the end; the exit status (128 + signal for a signal), or nullopt
    // while it still runs.
    std::optional<int> wait(int timeoutMs);
    void signal(int sig);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits up to timeoutMs for text to appear in the file at path; true when it did.
bool waitForText(const std::string& path, const std::string& text, int timeoutMs);

// A private X server on a display it picks itself (none when Xvfb is not installed).
class XServer {
public:
    XServer();
    // ":N", or empty when no server could be started.
    const std::string& display() const { return display_; }

private:
    std::optional<Child> server_;
    std::string display_;
};

}  // namespace e2e
