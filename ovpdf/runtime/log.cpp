#include "runtime/log.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ovpdf {

void logLine(const std::string& text) {
    static std::mutex m;
    std::string line = text + "\n";
    std::lock_guard<std::mutex> lock(m);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

bool debugLogging() {
    static const bool on = [] {
        const char* v = std::getenv("ORVIK_ENGINE_LOG");
        return v && std::strcmp(v, "debug") == 0;
    }();
    return on;
}

}  // namespace ovpdf
