/*
 * Formats byte counts as short decimal-unit texts, rounding to the nearest unit in integer
 * arithmetic, with savedText adding the sign.
 */
#include "optimize/report_text.h"

#include <cstdio>

namespace ovpdf {

std::string byteText(long long bytes) {
    char buf[48];
    if (bytes < 1000)
        std::snprintf(buf, sizeof buf, "%lld bytes", bytes);
    else if (bytes < 1000000)
        std::snprintf(buf, sizeof buf, "%lld KB", (bytes + 500) / 1000);
    else {
        // For 3,149,999 bytes this gives 31, printed as 3.1 MB.
        long long tenths = (bytes + 50000) / 100000;
        std::snprintf(buf, sizeof buf, "%lld.%lld MB", tenths / 10, tenths % 10);
    }
    return buf;
}

std::string savedText(long long bytes) {
    return bytes >= 0 ? "\xE2\x88\x92" + byteText(bytes) : "+" + byteText(-bytes);
}

}  // namespace ovpdf
