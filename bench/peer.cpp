/*
 * Runs a command-line tool as a child process and times it. timePeer first looks the program up on
 * PATH, so a missing tool gives a failed result without a fork, then repeats the run and measures
 * the output file left by the last one.
 */
#include "peer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "bench.h"

namespace bench {
namespace {

// Exit status of argv, -1 when it could not be started or ended by a signal.
int runOnce(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which stay alive until execvp; the array must
    // end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    // If exec fails, the child leaves with 127 through _exit, so it does not flush buffers copied
    // from the parent or carry on as a second bench.
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int st = 0;
    // Retries because a signal can interrupt the wait.
    while (::waitpid(pid, &st, 0) < 0) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string defaultName(const std::vector<std::string>& argv) {
    std::string name = argv.empty() ? "" : argv[0];
    // Keeps options and leaves out file paths: qpdf with "--object-streams=generate" and two files
    // becomes "qpdf --object-streams=generate".
    for (size_t i = 1; i < argv.size(); ++i)
        if (argv[i].size() > 1 && argv[i][0] == '-') name += " " + argv[i];
    return name;
}

}  // namespace

bool havePeer(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

PeerRun timePeer(const std::vector<std::string>& argv, int runs, const std::string& output, const std::string& shown) {
    PeerRun run;
    run.name = shown.empty() ? defaultName(argv) : shown;
    if (argv.empty() || !havePeer(argv[0])) {
        run.stats.failed = true;
        run.stats.error = "not installed";
        return run;
    }
    run.stats = timeRuns(runs, [&](std::string* error) {
        // Removing the old file ensures that the size read at the end is not a leftover.
        if (!output.empty()) ::unlink(output.c_str());
        int rc = runOnce(argv);
        // qpdf exits with 3 for "succeeded with warnings".
        if (rc != 0 && !(argv[0] == "qpdf" && rc == 3)) {
            *error = "exit status " + std::to_string(rc);
            return false;
        }
        return true;
    });
    if (!output.empty()) run.outBytes = fileSize(output);
    return run;
}

}  // namespace bench
