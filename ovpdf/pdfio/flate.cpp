/*
 * Compresses a whole buffer through a single zlib stream into a string sized up front, so the loop
 * never has to grow its output.
 */
#include "pdfio/flate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace ovpdf {

namespace {

[[noreturn]] void failed(int rc) {
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    throw std::logic_error("zlib deflate failed (" + std::to_string(rc) + ")");
}

}  // namespace

std::string deflateBytes(std::string_view data, int level) {
    z_stream z{};
    if (int rc = deflateInit(&z, level); rc != Z_OK) failed(rc);
    // The bound depends on the stream's settings, so it is asked for after deflateInit.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    // zlib counts in unsigned int: larger buffers go in and come out in slices.
    size_t inLeft = data.size(), outLeft = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        const uInt in = uInt(std::min<size_t>(inLeft, UINT_MAX)), room = uInt(std::min<size_t>(outLeft, UINT_MAX));
        z.avail_in = in;
        z.avail_out = room;
        // Z_FINISH goes with the slice that holds all remaining input. Empty data qualifies at
        // once (0 == 0) and still yields a complete stream.
        rc = deflate(&z, in == inLeft ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= in - z.avail_in;
        outLeft -= room - z.avail_out;
    }
    // Released before rc is checked, because failed() throws.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) failed(rc);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace ovpdf
