// The engine process: reads request lines on standard input and writes one reply line per request
// on standard output. Standard output is reserved for replies: at start it is moved to a private
// descriptor and fd 1 becomes a copy of standard error, so nothing any library prints can corrupt
// the reply stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "pdfcore/context.h"
#include "protocol/server.h"
#include "runtime/log.h"
#include "runtime/temp_files.h"
#include "runtime/thread_stack.h"

namespace {

constexpr size_t kMaxLine = 64u << 20;  // recognised text of a long document arrives in one line

void onTerminate(int) {
    ovpdf::unlinkAllTempFiles();
    ::_exit(143);
}

}  // namespace

int main() {
    int replyFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (replyFd < 0 || ::dup2(2, 1) < 0) {
        std::perror("ovpdf_main: cannot set up standard output");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes the write fail (EFBIG) instead of ending every request in flight.
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // End with the editor even when it dies without closing our input.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    ovpdf::useEngineThreadStacks();
    pdfcore::ContextPool::instance();
    ovpdf::Server server(replyFd);

    std::string pending;
    bool discarding = false;  // inside a line longer than kMaxLine
    char buf[1 << 16];
    bool quit = false;
    while (!quit) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t start = 0;
        for (size_t i = 0; i < size_t(n) && !quit; ++i) {
            if (buf[i] != '\n') continue;
            if (discarding) {
                discarding = false;
            } else {
                pending.append(buf + start, i - start);
                if (pending.size() > kMaxLine)
                    ovpdf::logLine("orvik-engine: a request line over 64 MiB was discarded");
                else
                    quit = !server.handleLine(pending);
            }
            pending.clear();
            start = i + 1;
        }
        if (quit) break;
        if (!discarding) {
            pending.append(buf + start, size_t(n) - start);
            if (pending.size() > kMaxLine) {
                ovpdf::logLine("orvik-engine: a request line over 64 MiB was discarded");
                pending.clear();
                pending.shrink_to_fit();
                discarding = true;
            }
        }
    }
    // The quit line is the editor going away: nobody waits for the results. The end of input is a
    // script that sent its last request and still reads the replies.
    if (quit)
        server.shutdown(std::chrono::seconds(2));
    else
        server.finish();
    ::_exit(0);
}
