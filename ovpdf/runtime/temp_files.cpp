#include "runtime/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "protocol/failure.h"
#include "runtime/checked_file.h"

namespace ovpdf {

// Every temporary path lives in a slot of a list that only grows: slots are reused once their
// file is gone but never freed, so the signal handler can walk the list at any moment without
// locks and without reading freed memory. There is no limit on how many temporaries a request
// holds at once (an export of a thousand pages holds one per page until they are all published).
struct TempSlot {
    char path[PATH_MAX];
    std::atomic<bool> used{false};
    TempSlot* next = nullptr;
};

namespace {

std::atomic<TempSlot*> g_slots{nullptr};
std::mutex g_registerMutex;
// Set by the signal handler before it unlinks: a file another thread creates after the handler
// walked the list is removed by that thread itself.
std::atomic<bool> g_unlinking{false};

TempSlot* registerPath(const std::string& path) {
    if (path.size() >= PATH_MAX) return nullptr;
    std::lock_guard<std::mutex> lock(g_registerMutex);
    TempSlot* slot = g_slots.load();
    while (slot && slot->used.load()) slot = slot->next;
    if (!slot) {
        slot = new TempSlot;
        slot->next = g_slots.load();
        g_slots.store(slot);
    }
    // The path is complete before the flag shows it to the signal handler.
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->used.store(true);
    return slot;
}

void unregisterPath(TempSlot* slot) {
    if (slot) slot->used.store(false);
}

std::string randomSuffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
    return s;
}

}  // namespace

TempFile::TempFile(std::string finalPath) : final_(std::move(finalPath)), target_(final_) {
    struct stat lst {};
    char resolved[PATH_MAX];
    if (::lstat(final_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && ::realpath(final_.c_str(), resolved))
        target_ = resolved;
    auto slash = target_.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash);
    std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // Keep the temporary name within NAME_MAX whatever the final name's length.
    if (name.size() > 180) name = name.substr(0, 180);
    for (int attempt = 0;; ++attempt) {
        tmp_ = dir + "/." + name + ".orvik-" + std::to_string(::getpid()) + "-" + randomSuffix() + ".tmp";
        slot_ = registerPath(tmp_);
        if (!slot_) fail(code::io, quote(final_) + " could not be written (the path is too long).");
        int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            if (g_unlinking.load()) {
                ::unlink(tmp_.c_str());
                fail(code::stopped, msg::stopped);
            }
            return;
        }
        int err = errno;
        unregisterPath(slot_);
        slot_ = nullptr;
        if (err != EEXIST || attempt > 8) fail(code::io, writeFailureMessage(final_, err));
    }
}

TempFile::~TempFile() {
    if (!published_) ::unlink(tmp_.c_str());
    unregisterPath(slot_);
}

void TempFile::publish(bool durable) {
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail(code::io, quote(final_) + " could not be written (a folder has that name).");
        // A device, a pipe or a socket (or a link to one) is never replaced by a regular file.
        if (!S_ISREG(st.st_mode)) fail(code::io, quote(final_) + " could not be written (it is not a regular file).");
        ::chmod(tmp_.c_str(), st.st_mode & 07777);
    }
    if (durable) {
        int fd = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
        int err = fd < 0 ? errno : 0;
        if (fd >= 0 && ::fsync(fd) != 0) err = errno;
        if (fd >= 0 && ::close(fd) != 0 && !err && errno != EINTR) err = errno;
        if (err) fail(code::io, writeFailureMessage(final_, err));
    }
    if (::rename(tmp_.c_str(), target_.c_str()) != 0)
        fail(code::io, quote(final_) + " could not be written (" + std::strerror(errno) + ").");
    published_ = true;
    unregisterPath(slot_);
    slot_ = nullptr;
    if (durable) {
        // The rename itself must reach the disk too.
        auto slash = target_.find_last_of('/');
        std::string dir = slash == std::string::npos || slash == 0 ? "/" : target_.substr(0, slash);
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            // Some file systems cannot flush a folder (EINVAL); anything else is a real failure.
            int err = ::fsync(dfd) != 0 && errno != EINVAL ? errno : 0;
            ::close(dfd);
            if (err) fail(code::io, writeFailureMessage(final_, err));
        }
    }
}

void OutputGroup::add(const std::string& path) {
    files_.push_back(path);
    slots_.push_back(registerPath(path));
}

void OutputGroup::commit() {
    committed_ = true;
    for (TempSlot* slot : slots_) unregisterPath(slot);
    slots_.clear();
}

OutputGroup::~OutputGroup() {
    if (!committed_)
        for (const auto& f : files_) ::unlink(f.c_str());
    for (TempSlot* slot : slots_) unregisterPath(slot);
}

std::string uniqueName(const std::string& folder, const std::string& stem, const std::string& ext) {
    struct stat st {};
    std::string dot = ext.empty() ? "" : "." + ext;
    std::string candidate = folder + "/" + stem + dot;
    for (int n = 2; ::lstat(candidate.c_str(), &st) == 0; ++n)
        candidate = folder + "/" + stem + " (" + std::to_string(n) + ")" + dot;
    return candidate;
}

void unlinkAllTempFiles() {
    g_unlinking.store(true);
    auto sweep = [] {
        for (TempSlot* s = g_slots.load(); s; s = s->next)
            if (s->used.load()) ::unlink(s->path);
    };
    sweep();
    // Other threads run on until the process ends: a file one of them made just after the sweep
    // (its slot was registered before the file existed) goes in a second sweep.
    struct timespec pause {
        0, 50 * 1000 * 1000
    };
    ::nanosleep(&pause, nullptr);
    sweep();
}

bool endingNow() {
    return g_unlinking.load();
}

}  // namespace ovpdf
