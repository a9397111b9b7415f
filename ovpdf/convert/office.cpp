/*
 * Runs LibreOffice as a child process and waits for the PDF it writes into a work folder. The
 * program is looked up first, then started without a shell, with its standard streams on the null
 * device and in a process group of its own. The parent polls until the child ends, the time limit
 * passes or the request is aborted. Success is judged by the output file and not by the exit
 * status, so the expected file name has to be worked out from the input's name.
 */
#include "convert/office.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "convert/converter.h"
#include "protocol/failure.h"
#include "protocol/request.h"

// POSIX leaves the declaration of this variable to the program; it is passed on so the child gets
// the same environment.
extern char** environ;

namespace ovpdf {
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(180);

// The regular-file test matters because directories can carry the execute bit too; stat follows
// symbolic links, so a link to the program is accepted.
bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// ORVIK_SOFFICE, else "soffice" on PATH; empty when there is none.
std::string findSoffice() {
    // A non-empty ORVIK_SOFFICE is final: if it does not name an executable file, PATH is not
    // tried. An empty one counts as not set.
    if (const char* own = std::getenv("ORVIK_SOFFICE"); own && *own) return isExecutable(own) ? own : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends after the last folder. Empty
    // entries, which a shell would read as the current folder, are skipped.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && isExecutable(dir + "/soffice")) return dir + "/soffice";
        start = end + 1;
    }
    return "";
}

}  // namespace

// The extension arrives in lower case, so "Report.DOCX" matches; a name without one gives an empty
// text and matches nothing.
bool isOfficeName(const std::string& path) {
    static const char* const kinds[] = {"doc", "docx", "docm", "dot",   "dotx",   "odt",  "ott",  "rtf",
                                        "wpd", "ppt",  "pptx", "pptm",  "pps",    "ppsx", "pot",  "potx",
                                        "odp", "otp",  "xls",  "xlsx",  "xlsm",   "xlt",  "xltx", "ods",
                                        "ots", "odg",  "key",  "pages", "numbers"};
    std::string ext = lowerExtension(path);
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return ext == k; });
}

std::string convertOfficeFile(Request& req, const std::string& path, const std::string& workDir) {
    std::string name = fileNameOf(path);
    std::string soffice = findSoffice();
    if (soffice.empty())
        fail(code::convert, "Word, PowerPoint and Excel files need LibreOffice, which is not installed.");

    // workDir must be an absolute path, or its first part would be read as the host of the file
    // URL. A separate profile also keeps this run from being handed to a LibreOffice the user
    // already has open.
    std::string profile = "-env:UserInstallation=file://" + workDir + "/profile";
    std::string outDir = workDir + "/out";
    std::vector<std::string> args = {soffice, "--headless",   "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                                     profile, "--convert-to", "pdf",         "--outdir", outDir,        path};
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a time-out ends its helpers too
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and the actions and attributes are no longer
    // needed once it is back.
    int rc = posix_spawn(&pid, soffice.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) fail(code::convert, quote(name) + " could not be converted: LibreOffice did not start.");

    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    int status = 0;
    bool ended = false;
    while (!ended) {
        // WNOHANG returns 0 while the child runs, so the loop can look at the deadline and the
        // abort flag about every 50 ms.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline || req.cookie.abort) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child leads its group, so the negative pid reaches every process in it; the blocking
    // waitpid then collects the child so that no zombie stays behind.
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        fail(code::convert, quote(name) + " could not be converted: LibreOffice took too long.");
    }
    // LibreOffice swaps the last extension for the new one: "report.v2.docx" is expected as
    // "report.v2.pdf".
    std::string stem = name.substr(0, name.find_last_of('.'));
    std::string pdf = outDir + "/" + stem + ".pdf";
    struct stat st {};
    if (::stat(pdf.c_str(), &st) != 0 || st.st_size == 0)
        fail(code::convert, quote(name) + " could not be converted by LibreOffice.");
    return pdf;
}

}  // namespace ovpdf
