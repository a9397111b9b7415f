// Writing sfnt (TrueType/OpenType) font files: big-endian table data and the table directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ovpdf::text {

// Big-endian bytes of a font table.
struct TableBytes {
    std::string b;
    void u16(unsigned v) {
        b += char((v >> 8) & 0xFF);
        b += char(v & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void zeros(size_t n) { b.append(n, '\0'); }
};

// A font file of the tables (by four-letter tag) with their checksums; when there is a 'head'
// table its checksum adjustment is set.
std::string assembleSfnt(const std::map<std::string, std::string>& tables, uint32_t version = 0x00010000);

// The data of table tag in an sfnt, empty when it has none.
std::string sfntTable(const std::string& font, const char* tag);

}  // namespace ovpdf::text
