// Deterministic bench inputs. Every generator is seeded, writes into the build folder's
// bench-data/inputs and reuses the file on later runs (the name carries every parameter and a
// generator version, so a changed generator writes a new file).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace bench::inputs {

// The folder the bench writes into (inputs and outputs), created on first use.
std::string dataDir();

// Returns dataDir()/inputs/<name>; calls make(path) to write it when it does not exist yet. make
// writes to a temporary path that is renamed into place, so an interrupted run leaves no half file.
std::string cached(const std::string& name, const std::function<void(const std::string& path)>& make);

// A small deterministic generator (xorshift); the same seed gives the same bytes everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    int below(int n) { return int(next() % uint64_t(n)); }

private:
    uint64_t s_;
};

// `pages` US Letter pages of seeded words (40 lines each), no images.
std::string textPdf(int pages, uint64_t seed);

// `pages` pages of text (as textPdf) and an outline of `chapters` top-level items, one every
// pages / chapters pages: the shape of a long manual.
std::string outlinedPdf(int pages, int chapters, uint64_t seed);

// `pages` pages of text plus one seeded noise picture of side x side pixels (RGB, does not
// compress), the usual shape of a scanned or photo-heavy document. Written the way the engine
// writes version files (no object streams), with `deadObjects` unreferenced streams per page
// left behind as successive edits do.
std::string mixedPdf(int pages, uint64_t seed, int side = 300, int deadObjects = 0);

// A copy of `plain` encrypted with AES-256, user password "u", owner password "o", printing denied.
std::string aes256Copy(const std::string& plain);

// The largest PDF over 1 MiB installed under /usr/share (manuals shipped with packages, also those
// installed gzip-compressed, unpacked once into the data folder), "" when there is none: a real
// document from another producer, as users open them.
std::string largestInstalledPdf();

}  // namespace bench::inputs
