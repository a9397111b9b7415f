/*
 * Gives MuPDF a stream over a file that reads through a window which grows while reading goes
 * forward, and can present the file with its end replaced by bytes held in memory. nextWindowed
 * refills from the file below keep and hands over to nextFromTail from there on; seekWindowed
 * moves within the window or empties it. They share one WindowedFile, which belongs to the stream
 * and goes with it in dropWindowed.
 */
#include "pdfcore/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace pdfcore {
namespace {

constexpr size_t kFirstRead = 16 * 1024;
constexpr size_t kLargestRead = 1024 * 1024;

struct WindowedFile {
    int fd = -1;
    unsigned char* window = nullptr;  // kLargestRead bytes
    int64_t start = 0;                // the file offset of window[0]
    size_t length = 0;                // bytes of the window that hold file data
    size_t nextRead = kFirstRead;
    // A replaced end: file bytes up to keep, then the tail's.
    int64_t keep = std::numeric_limits<int64_t>::max();
    unsigned char* tail = nullptr;
    size_t tailLength = 0;
};

// Serves the read at stm->pos from the replaced end (at or past f->keep).
int nextFromTail(fz_stream* stm, WindowedFile* f) {
    f->length = 0;  // the window holds no file data any more
    const int64_t into = stm->pos - f->keep;
    if (into >= int64_t(f->tailLength)) {
        stm->rp = stm->wp = f->window;
        return EOF;
    }
    // With keep 1000 and a tail of 50 bytes, a read at 1010 serves the last 40 and leaves pos at
    // 1050, so the next call ends the stream.
    stm->rp = f->tail + into;
    stm->wp = f->tail + f->tailLength;
    stm->pos = f->keep + int64_t(f->tailLength);
    return *stm->rp++;
}

// stm->pos is always the file offset just after stm->wp.
int nextWindowed(fz_context* ctx, fz_stream* stm, size_t) {
    auto* f = static_cast<WindowedFile*>(stm->state);
    int64_t at = stm->pos;
    if (at >= f->keep) return nextFromTail(stm, f);
    // A read that starts where the window ends doubles the size, from 16 KB to 32 KB and so on up
    // to 1 MB; one after a jump goes back to 16 KB.
    bool inOrder = f->length > 0 && at == f->start + int64_t(f->length);
    f->nextRead = inOrder ? std::min(f->nextRead * 2, kLargestRead) : kFirstRead;
    ssize_t n;
    const size_t want = size_t(std::min<int64_t>(int64_t(f->nextRead), f->keep - at));
    do n = ::pread(f->fd, f->window, want, off_t(at));
    while (n < 0 && errno == EINTR);
    if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
    f->start = at;
    f->length = size_t(n);
    stm->rp = f->window;
    stm->wp = f->window + n;
    stm->pos += n;
    if (n == 0) return EOF;
    return *stm->rp++;
}

void seekWindowed(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    auto* f = static_cast<WindowedFile*>(stm->state);
    int64_t target = offset;
    if (whence == SEEK_CUR) {
        // pos belongs to wp, so the unread bytes come off: pos 16384 with 384 unread means the
        // reader is at 16000.
        target += stm->pos - (stm->wp - stm->rp);
    } else if (whence == SEEK_END && f->tail) {
        target += f->keep + int64_t(f->tailLength);
    } else if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(f->fd, &st) != 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
        target += int64_t(st.st_size);
    }
    if (target < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
    // The end of the window counts as inside: nothing is left to read there, and keeping length
    // lets the next read pass as in order.
    if (f->length > 0 && target >= f->start && target <= f->start + int64_t(f->length)) {
        stm->rp = f->window + (target - f->start);
        stm->wp = f->window + f->length;
        stm->pos = f->start + int64_t(f->length);
        return;
    }
    f->length = 0;
    stm->rp = stm->wp = f->window;
    stm->pos = target;
}

void dropWindowed(fz_context* ctx, void* state) {
    auto* f = static_cast<WindowedFile*>(state);
    if (f->fd >= 0) ::close(f->fd);
    fz_free(ctx, f->window);
    fz_free(ctx, f->tail);
    fz_free(ctx, f);
}

}  // namespace

fz_stream* openWindowedFile(fz_context* ctx, const std::string& path, const ReplacedEnd* end) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: %s", path.c_str(), std::strerror(errno));
    WindowedFile* f = nullptr;
    fz_stream* stm = nullptr;
    bool handedOver = false;  // fz_new_stream drops the state itself when it fails
    fz_var(f);
    fz_var(handedOver);
    fz_try(ctx) {
        // Memory from fz_calloc runs no member initialisers, so the fields whose start value is
        // not zero are set by hand.
        f = static_cast<WindowedFile*>(fz_calloc(ctx, 1, sizeof(WindowedFile)));
        f->fd = fd;
        f->nextRead = kFirstRead;
        f->keep = std::numeric_limits<int64_t>::max();
        f->window = static_cast<unsigned char*>(fz_malloc(ctx, kLargestRead));
        if (end) {
            f->keep = std::max<int64_t>(0, end->keep);
            // At least one byte, so that tail is not null even for an empty replacement:
            // seekWindowed tells by it that the end is replaced.
            f->tail = static_cast<unsigned char*>(fz_malloc(ctx, std::max<size_t>(1, end->tail.size())));
            std::memcpy(f->tail, end->tail.data(), end->tail.size());
            f->tailLength = end->tail.size();
        }
        handedOver = true;
        stm = fz_new_stream(ctx, f, nextWindowed, dropWindowed);
        stm->seek = seekWindowed;
    }
    fz_catch(ctx) {
        if (!handedOver) {
            if (f) {
                fz_free(ctx, f->window);
                fz_free(ctx, f->tail);
                fz_free(ctx, f);
            }
            ::close(fd);
        }
        fz_rethrow(ctx);
    }
    return stm;
}

// The next function identifies a stream made here; the state of any other has another type. The
// descriptor stays the stream's, so the caller must not close it.
int windowedFileDescriptor(const fz_stream* stm) {
    if (!stm || stm->next != nextWindowed) return -1;
    return static_cast<const WindowedFile*>(stm->state)->fd;
}

}  // namespace pdfcore
