#include "runtime/log.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ovpdf {

void logLine(const std::string& text) {
    static std::mutex m;
    // One record per line: control characters from paths, file contents or library messages are
    // written as escapes, so no argument can end a line early or forge another one.
    std::string line;
    line.reserve(text.size() + 1);
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f) {
            line += char(c);
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        line += c == '\n'   ? "\\n"
                : c == '\r' ? "\\r"
                : c == '\t' ? "\\t"
                            : std::string{'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
    line += '\n';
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
