// The zip package an office export writes: its parts are collected as the export makes them and
// written by libzip when the package is finished, through a CheckedFile, so every byte is checked.
// Parts are held in memory up to a megabyte in all; the rest (pictures, mostly) wait in a
// spool file beside the output, so a picture-heavy export stays small in memory. Sizes, offsets
// and part counts beyond the classic zip limits are written in the ZIP64 form.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ovpdf {

class Request;

class ZipWriter {
public:
    // path: the temporary file the package goes to (a TempFile); shownPath: the user's file, which
    // messages name. The request's abort flag stops finish() ("stopped").
    ZipWriter(Request& req, const std::string& path, const std::string& shownPath);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds a part, deflated or, for data compressed already, stored. Parts keep their order.
    void add(const std::string& name, std::string_view data, bool compress = true);
    // Writes every part and the directory and closes the file. Throws Failure: "io" for a refused
    // write, "stopped", "memory".
    void finish();

    // How many bytes of parts may wait in memory before the spool file takes the rest.
    static constexpr size_t kHeldInMemory = size_t(1) << 20;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace ovpdf
