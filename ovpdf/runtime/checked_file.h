// A file written through one descriptor where every write, the flush to disk and the close are
// checked, so a full disk or any other refusal of the system becomes a failure of the request
// instead of a shorter file. Writes are buffered; the buffer is written out by flush() and close().
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ovpdf {

class CheckedFile {
public:
    // Opens path, which must exist (a TempFile), truncated for writing; shownPath is the file the
    // user's messages name.
    CheckedFile(const std::string& path, std::string shownPath);
    ~CheckedFile();  // closes the descriptor without reporting, when close() was not reached
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Each throws Failure("io") naming shownPath and the system's reason.
    void write(const void* data, size_t size);
    void flush();
    void sync();   // flush, then fsync
    void close();  // flush, then close

    // Puts the first size bytes of the file open as fromFd at the start of this still empty file:
    // shared with the source where the file system can clone (FICLONE), else copied in the kernel
    // or, failing that, through memory. fromFd's own offset is left alone. Throws Failure("io"); a
    // source shorter than size counts as a failed read.
    void copyFrom(int fromFd, long long size);

    // The same without throwing, for callers inside C libraries: 0 or the errno of the first
    // failure, which is kept and reported again by every later call and by fail().
    int tryWrite(const void* data, size_t size) noexcept;
    int tryFlush() noexcept;
    int trySeek(long long offset) noexcept;
    long long position() const { return pos_; }
    int error() const { return err_; }
    [[noreturn]] void fail() const;

private:
    int fd_ = -1;
    int err_ = 0;
    long long pos_ = 0;  // offset of the next byte written, buffered bytes included
    std::string shown_;
    std::vector<char> buf_;
    size_t used_ = 0;
};

// "“x” could not be written because the disk is full.", "… because the folder “f” does not exist."
// or "… (reason)."
std::string writeFailureMessage(const std::string& shownPath, int err);

// Writes bytes to path through a CheckedFile and closes it.
void writeWholeFile(const std::string& path, const std::string& shownPath, const void* data, size_t size);

}  // namespace ovpdf
