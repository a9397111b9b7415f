#include "runtime/checked_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "protocol/failure.h"

namespace ovpdf {
namespace {

constexpr size_t kBufferSize = size_t(1) << 20;

}  // namespace

std::string writeFailureMessage(const std::string& shownPath, int err) {
    if (err == ENOENT || err == ENOTDIR) {
        // The usual cause: the folder was never made, or was removed after it was chosen.
        const size_t slash = shownPath.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : shownPath.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return quote(shownPath) + " could not be written because the folder " + quote(folder) + " does not exist.";
    }
    if (err == ENOSPC || err == EDQUOT) return quote(shownPath) + " could not be written because the disk is full.";
    if (err == EFBIG) return quote(shownPath) + " could not be written because the file would be larger than allowed.";
    return quote(shownPath) + " could not be written (" + std::strerror(err) + ").";
}

CheckedFile::CheckedFile(const std::string& path, std::string shownPath)
    : shown_(std::move(shownPath)), buf_(kBufferSize) {
    // Never created here: every output is a temporary file made (and registered) first, and one that
    // the stop handler has unlinked must stay gone rather than come back half written.
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
        err_ = errno;
        fail();
    }
}

CheckedFile::~CheckedFile() {
    if (fd_ >= 0) ::close(fd_);
}

int CheckedFile::tryFlush() noexcept {
    if (err_) return err_;
    const char* p = buf_.data();
    size_t left = used_;
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that makes no progress without an error is a full device.
            err_ = n < 0 ? errno : ENOSPC;
            return err_;
        }
        p += n;
        left -= size_t(n);
    }
    used_ = 0;
    return 0;
}

int CheckedFile::tryWrite(const void* data, size_t size) noexcept {
    if (err_) return err_;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (used_ == buf_.size() && tryFlush()) return err_;
        size_t take = std::min(size, buf_.size() - used_);
        std::memcpy(buf_.data() + used_, p, take);
        used_ += take;
        pos_ += (long long)take;
        p += take;
        size -= take;
    }
    return 0;
}

int CheckedFile::trySeek(long long offset) noexcept {
    if (tryFlush()) return err_;
    if (::lseek(fd_, off_t(offset), SEEK_SET) < 0) return err_ = errno;
    pos_ = offset;
    return 0;
}

void CheckedFile::fail() const {
    throw Failure(code::io, writeFailureMessage(shown_, err_), std::strerror(err_));
}

void CheckedFile::write(const void* data, size_t size) {
    if (tryWrite(data, size)) fail();
}

void CheckedFile::flush() {
    if (tryFlush()) fail();
}

void CheckedFile::sync() {
    flush();
    if (::fsync(fd_) != 0) {
        err_ = errno;
        fail();
    }
}

void CheckedFile::copyFrom(int fromFd, long long size) {
    if (err_) fail();
    if (pos_ != 0 || used_ != 0) {
        err_ = EINVAL;
        fail();
    }
    // A clone takes the whole source: it is kept only when the source still has the expected size.
    struct stat st {};
    if (::ioctl(fd_, FICLONE, fromFd) == 0) {
        if (::fstat(fd_, &st) == 0 && st.st_size == size && ::lseek(fd_, 0, SEEK_END) == off_t(size)) {
            pos_ = size;
            return;
        }
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
            err_ = errno;
            fail();
        }
    }
    off_t from = 0;
    bool kernelCopy = true;
    while (from < off_t(size)) {
        size_t want = size_t(std::min<long long>(size - from, 1LL << 30));
        ssize_t n = -1;
        if (kernelCopy) {
            off_t in = from;
            n = ::copy_file_range(fromFd, &in, fd_, nullptr, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) && from == 0) {
                kernelCopy = false;
                continue;
            }
            if (n < 0) {
                err_ = errno;
                fail();
            }
        } else {
            char* block = buf_.data();
            n = ::pread(fromFd, block, std::min(want, buf_.size()), from);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err_ = errno;
                fail();
            }
            used_ = size_t(n);
            if (tryFlush()) fail();
        }
        if (n == 0) {
            // The source ends before the bytes it was read with: it changed since.
            err_ = ENODATA;
            fail();
        }
        from += n;
    }
    pos_ = size;
}

void CheckedFile::close() {
    flush();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        err_ = errno;
        fail();
    }
}

void writeWholeFile(const std::string& path, const std::string& shownPath, const void* data, size_t size) {
    CheckedFile f(path, shownPath);
    f.write(data, size);
    f.close();
}

}  // namespace ovpdf
