/*
 * Builds an sfnt file from a map of tables and finds a table's bytes in an existing one. Assembly
 * fills the directory and the padded table data side by side, joins them, and patches 'head' last
 * because its adjustment depends on the whole file.
 */
#include "text/sfnt.h"

namespace ovpdf::text {
namespace {

uint32_t checksum(const std::string& t) {
    // Zero padding completes the last word: "ABCDE" sums as 0x41424344 + 0x45000000 = 0x86424344.
    // The sum wraps at 32 bits.
    std::string p = t;
    while (p.size() % 4) p += '\0';
    uint32_t sum = 0;
    for (size_t i = 0; i < p.size(); i += 4)
        sum += (uint32_t(uint8_t(p[i])) << 24) | (uint32_t(uint8_t(p[i + 1])) << 16) |
               (uint32_t(uint8_t(p[i + 2])) << 8) | uint8_t(p[i + 3]);
    return sum;
}

uint32_t read32(const std::string& s, size_t at) {
    if (at + 4 > s.size()) return 0;
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

}  // namespace

std::string assembleSfnt(const std::map<std::string, std::string>& tables, uint32_t version) {
    // pow2 becomes the largest power of two not above n: 10 tables give 8 and log2 3, so the
    // fields are 128, 3 and 32.
    unsigned n = unsigned(tables.size()), pow2 = 1, log2 = 0;
    while (pow2 * 2 <= n) pow2 *= 2, ++log2;
    TableBytes dir;
    dir.u32(version);
    dir.u16(n), dir.u16(pow2 * 16), dir.u16(log2), dir.u16(n * 16 - pow2 * 16);
    uint32_t offset = 12 + 16 * n;
    std::string body;
    size_t headAt = 0;
    bool hasHead = false;
    // The map's order puts the records in ascending tag order. Tags need four characters to keep
    // each record 16 bytes long.
    for (const auto& [tag, data] : tables) {
        dir.b += tag.substr(0, 4);
        dir.u32(checksum(data));
        dir.u32(offset + uint32_t(body.size()));
        dir.u32(uint32_t(data.size()));
        if (tag == "head") headAt = offset + body.size(), hasHead = data.size() >= 12;
        body += data;
        while (body.size() % 4) body += '\0';
    }
    std::string all = dir.b + body;
    if (hasHead) {
        // The field must be zero while the file is summed.
        for (int i = 0; i < 4; ++i) all[headAt + 8 + size_t(i)] = 0;
        uint32_t adjust = 0xB1B0AFBA - checksum(all);
        for (int i = 0; i < 4; ++i) all[headAt + 8 + size_t(i)] = char((adjust >> (24 - 8 * i)) & 0xFF);
    }
    return all;
}

std::string sfntTable(const std::string& font, const char* tag) {
    if (font.size() < 12) return {};
    unsigned n = (unsigned(uint8_t(font[4])) << 8) | uint8_t(font[5]);
    for (unsigned i = 0; i < n; ++i) {
        size_t rec = 12 + size_t(i) * 16;
        if (rec + 16 > font.size()) break;
        if (font.compare(rec, 4, tag, 4) != 0) continue;
        size_t at = read32(font, rec + 8), len = read32(font, rec + 12);
        // Subtracting avoids overflow in at + len.
        if (at > font.size() || len > font.size() - at) return {};
        return font.substr(at, len);
    }
    return {};
}

}  // namespace ovpdf::text
