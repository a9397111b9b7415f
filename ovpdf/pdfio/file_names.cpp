/*
 * Turns arbitrary text into a bounded file-name stem: replaces, trims and cuts first, and only
 * then tests for empty text and a leading dot.
 */
#include "pdfio/file_names.h"

namespace ovpdf {

std::string safeFileStem(const std::string& text, size_t maxBytes, const std::string& fallback) {
    std::string s;
    for (unsigned char c : text) s += (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) ? '_' : char(c);
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    if (s.size() > maxBytes) {
        // With maxBytes 4, "abcé" (5 bytes) would be cut before its last byte, so cut moves back
        // to 3 and leaves "abc".
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
        s.resize(cut);
    }
    if (s.empty()) return fallback;
    if (s[0] == '.') s[0] = '_';
    return s;
}

}  // namespace ovpdf
