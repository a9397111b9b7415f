/*
 * Starts programs for the end-to-end tests, waits for them with a time limit and reads what they
 * log. Child spawns a process with its own environment, folder and output files, then collects its
 * exit status once and keeps it in status_. running, signal and the destructor all go through
 * wait, so each of them may be the call that collects the status. XServer runs Xvfb as such a
 * Child and learns its display number through a pipe.
 */
#include "e2e/editor_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

// argv must not be empty. In env a value sets or replaces an inherited variable, and nullopt
// removes it.
Child::Child(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
             const std::string& errPath, const std::string& outPath, int extraFd) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v)
            all[k] = *v;
        else
            all.erase(k);
    }
    std::vector<std::string> envText;
    for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // Pointers are taken only once envText is complete, because a later push_back could move the
    // strings and leave them dangling.
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (auto& s : argText) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so relative log paths are resolved inside cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The child finds this descriptor as number 3, whatever its number here.
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The destructor does not run after this throw, so pid_ is never signalled.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        // Collects the killed process so that it does not stay a zombie.
        wait(10000);
    }
}

bool Child::running() {
    return !wait(0);
}

std::optional<int> Child::wait(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // waitpid reports an ended child only once, so later calls return the stored status.
    while (!status_) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // The clock is read after waitpid, so a timeout of 0 still polls once.
        if (r < 0 || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

void Child::signal(int sig) {
    // Once the child is collected its pid may belong to another process, hence the check.
    if (running()) ::kill(pid_, sig);
}

bool waitForText(const std::string& path, const std::string& text, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // The file is reread whole each round, and one that does not exist yet counts as empty.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        if (s.str().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XServer::XServer() {
    // display_ stays empty on failure, which callers must test for.
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Xvfb picks a free display itself and writes its number to descriptor 3.
    server_.emplace(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        Child::Environment{}, "/", "/dev/null", std::string(), fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The limit is 15 seconds for each byte, not in total. If Xvfb exits early, read returns 0 and
    // ends the loop, which relies on our write end being closed above.
    while (::poll(&p, 1, 15000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

}  // namespace e2e
