// A file read for MuPDF through a window of memory that grows while reading goes on in order.
//
// MuPDF's own file stream reads 4 KiB at a time and seeks the file before each piece of a stream's
// data it copies, so writing out a large file costs two system calls per 4 KiB. This stream reads
// with pread into a window (16 KiB after a jump, doubling up to 1 MiB while the reads follow each
// other) and serves seeks that land inside the window from memory.
#pragma once

#include <cstdint>
#include <string>

#include "pdfcore/mupdf.h"

namespace pdfcore {

// The file as read with its end replaced: the first `keep` bytes come from the file, then `tail`
// stands in for the rest (a mended cross-reference offset). The file itself is never changed.
struct ReplacedEnd {
    int64_t keep = 0;
    std::string tail;
};

// Opens path for reading (raises a MuPDF error when it cannot be opened), with its end replaced
// when `end` is given. The caller owns the returned stream.
fz_stream* openWindowedFile(fz_context* ctx, const std::string& path, const ReplacedEnd* end = nullptr);

// The descriptor a stream from openWindowedFile reads, or -1 for any other stream. It stays owned
// by the stream, and reads the file's own bytes (without a replaced end).
int windowedFileDescriptor(const fz_stream* stm);

}  // namespace pdfcore
