#include "pdfcore/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
};

// stm->pos is always the file offset just after stm->wp.
int nextWindowed(fz_context* ctx, fz_stream* stm, size_t) {
    auto* f = static_cast<WindowedFile*>(stm->state);
    int64_t at = stm->pos;
    bool inOrder = f->length > 0 && at == f->start + int64_t(f->length);
    f->nextRead = inOrder ? std::min(f->nextRead * 2, kLargestRead) : kFirstRead;
    ssize_t n;
    do n = ::pread(f->fd, f->window, f->nextRead, off_t(at));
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
        target += stm->pos - (stm->wp - stm->rp);
    } else if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(f->fd, &st) != 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
        target += int64_t(st.st_size);
    }
    if (target < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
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
    fz_free(ctx, f);
}

}  // namespace

fz_stream* openWindowedFile(fz_context* ctx, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: %s", path.c_str(), std::strerror(errno));
    WindowedFile* f = nullptr;
    fz_stream* stm = nullptr;
    bool handedOver = false;  // fz_new_stream drops the state itself when it fails
    fz_var(f);
    fz_var(handedOver);
    fz_try(ctx) {
        f = static_cast<WindowedFile*>(fz_calloc(ctx, 1, sizeof(WindowedFile)));
        f->fd = fd;
        f->nextRead = kFirstRead;
        f->window = static_cast<unsigned char*>(fz_malloc(ctx, kLargestRead));
        handedOver = true;
        stm = fz_new_stream(ctx, f, nextWindowed, dropWindowed);
        stm->seek = seekWindowed;
    }
    fz_catch(ctx) {
        if (!handedOver) {
            if (f) fz_free(ctx, f);
            ::close(fd);
        }
        fz_rethrow(ctx);
    }
    return stm;
}

int windowedFileDescriptor(const fz_stream* stm) {
    if (!stm || stm->next != nextWindowed) return -1;
    return static_cast<const WindowedFile*>(stm->state)->fd;
}

}  // namespace pdfcore
