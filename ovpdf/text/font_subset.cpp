/*
 * Cuts font programs down to chosen glyphs with HarfBuzz, and reads just enough of the CFF format
 * to do the same for a program that has no sfnt around it. For a bare program the Top DICT is
 * parsed into a map, its CharStrings offset leads to the glyph count, and the count sizes a small
 * OpenType wrapper; that wrapper goes through the same subsetting call as a complete font and its
 * CFF table is taken out again. The CID test and the charset reader start from the same Top DICT
 * map. A program that cannot be read or subset gives an empty result.
 */
#include "text/font_subset.h"

#include <hb-subset.h>

#include <map>

#include "text/sfnt.h"

namespace ovpdf::text {
namespace {

// Reads the INDEX at pos of a CFF program: its item count and where it ends; false when it runs
// past the data.
bool readIndex(const std::string& d, size_t pos, unsigned& count, size_t& end, size_t& firstData, size_t& firstEnd) {
    // The cast through uint8_t matters where char is signed: byte 0x80 would otherwise widen to
    // 0xFFFFFF80.
    auto byte = [&](size_t k) { return unsigned(uint8_t(d[k])); };
    if (pos + 2 > d.size()) return false;
    count = (byte(pos) << 8) | byte(pos + 1);
    // An empty INDEX is its two count bytes alone, with no offset size or offsets after them, so
    // the next structure starts at pos + 2.
    if (count == 0) {
        end = pos + 2;
        firstData = firstEnd = end;
        return true;
    }
    if (pos + 3 > d.size()) return false;
    unsigned offSize = byte(pos + 2);
    if (offSize < 1 || offSize > 4) return false;
    size_t offsets = pos + 3;
    if (offsets + (size_t(count) + 1) * offSize > d.size()) return false;
    auto offset = [&](size_t i) {
        size_t v = 0;
        for (unsigned k = 0; k < offSize; ++k) v = (v << 8) | byte(offsets + i * offSize + k);
        return v;
    };
    // Offsets in an INDEX count from the byte before the data, so the first one is 1. With pos 4,
    // one item and one-byte offsets, the offsets start at 7, base is 8 and the first item starts
    // at 9.
    size_t base = offsets + (size_t(count) + 1) * offSize - 1;
    end = base + offset(count);
    firstData = base + offset(0);
    firstEnd = base + offset(1);
    return end <= d.size() && firstData <= firstEnd && firstEnd <= end;
}

// The operators of a CFF program's Top DICT with their last operand (two-byte operators as
// 1200 + second byte; Private, which has two operands, as its offset with the size under -18).
// Empty when the program cannot be read.
std::map<int, long> topDict(const std::string& d) {
    std::map<int, long> ops;
    if (d.size() < 4) return ops;
    size_t pos = uint8_t(d[2]);  // header size
    unsigned count = 0;
    size_t end = 0, first = 0, firstEnd = 0;
    // The Name INDEX is read just for its end, which is where the Top DICT INDEX begins.
    if (!readIndex(d, pos, count, end, first, firstEnd)) return ops;                // Name INDEX
    if (!readIndex(d, end, count, end, first, firstEnd) || count == 0) return ops;  // Top DICT INDEX
    // In a DICT the operands come before their operator, so the last two numbers are remembered
    // until one turns up.
    long operand = 0, previous = 0;
    for (size_t k = first; k < firstEnd;) {
        unsigned b = uint8_t(d[k]);
        long value = 0;
        if (b >= 32 && b <= 246) {
            value = long(b) - 139, k += 1;
        } else if (b >= 247 && b <= 250 && k + 1 < firstEnd) {
            // Two-byte numbers carry on where the one-byte form stops at 107: bytes 247 0 give 108
            // and 250 255 give 1131; the next branch mirrors this from -108 down.
            value = (long(b) - 247) * 256 + uint8_t(d[k + 1]) + 108, k += 2;
        } else if (b >= 251 && b <= 254 && k + 1 < firstEnd) {
            value = -(long(b) - 251) * 256 - uint8_t(d[k + 1]) - 108, k += 2;
        } else if (b == 28 && k + 2 < firstEnd) {
            value = int16_t((uint8_t(d[k + 1]) << 8) | uint8_t(d[k + 2])), k += 3;
        } else if (b == 29 && k + 4 < firstEnd) {
            value = int32_t((uint32_t(uint8_t(d[k + 1])) << 24) | (uint32_t(uint8_t(d[k + 2])) << 16) |
                            (uint32_t(uint8_t(d[k + 3])) << 8) | uint8_t(d[k + 4]));
            k += 5;
        } else if (b == 30) {
            // A real number is packed in half-bytes and ends at the first half-byte of F, in
            // either half. It is stepped over and counts as the operand 0.
            ++k;
            while (k < firstEnd && (uint8_t(d[k]) & 0x0F) != 0x0F && (uint8_t(d[k]) >> 4) != 0x0F) ++k;
            ++k;
        } else if (b <= 21) {
            int op = b == 12 && k + 1 < firstEnd ? 1200 + uint8_t(d[k + 1]) : int(b);
            k += b == 12 ? 2 : 1;
            ops[op] = operand;
            if (op == 18) ops[-18] = previous;
            continue;
        } else {
            // Reserved bytes land here, and so do numbers cut short by the end of the DICT; the
            // operators gathered so far are dropped with them.
            return {};
        }
        previous = operand;
        operand = value;
    }
    return ops;
}

// The number of glyphs of a bare CFF program (the count of its CharStrings INDEX) with its Top DICT
// top; 0 when the program cannot be read.
unsigned cffGlyphCount(const std::string& d, const std::map<int, long>& top) {
    auto charStrings = top.find(17);
    // Operator 17 holds the offset of the CharStrings INDEX, which has one item for each glyph.
    // Zero or negative offsets and those past the data count as unreadable.
    if (charStrings == top.end() || charStrings->second <= 0 || size_t(charStrings->second) >= d.size()) return 0;
    unsigned count = 0;
    size_t end = 0, first = 0, firstEnd = 0;
    if (!readIndex(d, size_t(charStrings->second), count, end, first, firstEnd)) return 0;
    return count;
}

}  // namespace

std::string subsetFont(hb_face_t* face, const std::set<uint32_t>& gids, bool glyphNames) {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return {};
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    // Glyph 0 is .notdef, which a font must have, so it is kept even when gids does not name it.
    hb_set_add(glyphs, 0);
    for (uint32_t g : gids) hb_set_add(glyphs, g);
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t t : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                       HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'),
                       HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'),
                       HB_TAG('k', 'e', 'r', 'x'), HB_TAG('f', 'e', 'a', 't'), HB_TAG('t', 'r', 'a', 'k'),
                       HB_TAG('D', 'S', 'I', 'G'), HB_TAG('h', 'd', 'm', 'x'), HB_TAG('V', 'D', 'M', 'X'),
                       HB_TAG('L', 'T', 'S', 'H'), HB_TAG('S', 'T', 'A', 'T'), HB_TAG('M', 'V', 'A', 'R')})
        hb_set_add(drop, t);
    // Keeping ids leaves empty slots for the dropped glyphs: for gids {40} the outline stays at 40
    // and does not move to 1.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING |
                                         (glyphNames ? HB_SUBSET_FLAGS_GLYPH_NAMES : 0));
    hb_face_t* sub = hb_subset_or_fail(face, input);
    hb_subset_input_destroy(input);
    if (!sub) return {};
    hb_blob_t* blob = hb_face_reference_blob(sub);
    unsigned len = 0;
    const char* data = hb_blob_get_data(blob, &len);
    // The bytes belong to the blob, so they are copied before it is released.
    std::string out(data ? data : "", data ? len : 0);
    hb_blob_destroy(blob);
    hb_face_destroy(sub);
    return out;
}

std::string subsetBareCff(const std::string& cff, const std::set<uint32_t>& gids) {
    unsigned glyphs = cffGlyphCount(cff, topDict(cff));
    // The 'maxp' table below stores the count in 16 bits, hence the upper limit.
    if (glyphs == 0 || glyphs > 65535) return {};
    // An OpenType wrapper around the program, with just enough tables for the subsetter.
    std::map<std::string, std::string> tables;
    tables["CFF "] = cff;
    TableBytes head;
    head.u32(0x00010000), head.u32(0x00010000), head.u32(0), head.u32(0x5F0F3CF5);
    head.u16(0), head.u16(1000);
    head.zeros(16 + 8);
    head.u16(0), head.u16(8), head.u16(2), head.u16(0), head.u16(0);
    tables["head"] = head.b;
    TableBytes hhea;
    hhea.u32(0x00010000);
    // Just the CFF table leaves this function, so the zero metrics here and the empty bounding box
    // in 'head' do not reach the caller.
    hhea.zeros(28);
    hhea.u16(0), hhea.u16(1);
    tables["hhea"] = hhea.b;
    TableBytes hmtx;
    // 'hhea' announces one full metric, so glyph 0 gets an advance and a bearing and the others a
    // two-byte bearing each: 3 glyphs make 4 + 4 = 8 bytes.
    hmtx.u16(0), hmtx.u16(0);
    hmtx.zeros(size_t(glyphs - 1) * 2);
    tables["hmtx"] = hmtx.b;
    TableBytes maxp;
    // Version 0.5 of 'maxp', the form for CFF outlines, holds nothing but the glyph count.
    maxp.u32(0x00005000), maxp.u16(glyphs);
    tables["maxp"] = maxp.b;
    TableBytes post;
    post.u32(0x00030000);
    post.zeros(28);
    tables["post"] = post.b;
    std::string wrapped = assembleSfnt(tables, 0x4F54544F);  // 'OTTO'

    // The blob points into wrapped without copying it, so wrapped must outlive both blob and face.
    hb_blob_t* blob =
        hb_blob_create_or_fail(wrapped.data(), unsigned(wrapped.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!blob) return {};
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so this one can go at once.
    hb_blob_destroy(blob);
    std::string subset = subsetFont(face, gids);
    hb_face_destroy(face);
    return sfntTable(subset, "CFF ");
}

bool cffCidKeyed(const std::string& cff) {
    // The escape pair 12 30 is stored as 1230. A program that cannot be read also answers false.
    return topDict(cff).count(1230) > 0;  // ROS
}

std::vector<uint32_t> cffCharset(const std::string& cff) {
    const std::map<int, long> top = topDict(cff);
    const unsigned glyphs = cffGlyphCount(cff, top);
    auto at = top.find(15);
    // Offsets 0 to 2 name the predefined charsets of name-keyed programs; a CID-keyed one has its own.
    if (glyphs == 0 || at == top.end() || at->second <= 2 || size_t(at->second) >= cff.size()) return {};
    auto byte = [&](size_t k) { return unsigned(uint8_t(cff[k])); };
    // A charset leaves glyph 0 out, so its id 0 is put in first; from then on ids.size() is the
    // glyph id that comes next.
    std::vector<uint32_t> ids{0};
    size_t p = size_t(at->second);
    const unsigned format = byte(p++);
    if (format == 0) {
        while (ids.size() < glyphs) {
            if (p + 2 > cff.size()) return {};
            ids.push_back((byte(p) << 8) | byte(p + 1));
            p += 2;
        }
    } else if (format == 1 || format == 2) {
        while (ids.size() < glyphs) {
            const size_t len = format == 1 ? 3 : 4;
            if (p + len > cff.size()) return {};
            // A range is a first id and the number of ids that follow it: in format 1 the bytes 00
            // 05 02 stand for 5, 6 and 7. The size test in the loop cuts off a range that runs
            // past the last glyph.
            uint32_t firstId = (byte(p) << 8) | byte(p + 1);
            uint32_t left = format == 1 ? byte(p + 2) : (byte(p + 2) << 8) | byte(p + 3);
            p += len;
            for (uint32_t i = 0; i <= left && ids.size() < glyphs; ++i) ids.push_back(firstId + i);
        }
    } else {
        return {};
    }
    return ids;
}

std::string subsetTag(const std::string& fontKey, const std::set<uint32_t>& gids) {
    // A 32-bit FNV-1a hash over the key and the glyph ids. The set iterates in ascending order, so
    // the same glyphs give the same tag however they were inserted.
    uint32_t h = 2166136261u;
    auto mix = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    };
    for (unsigned char c : fontKey) mix(c);
    for (uint32_t g : gids) mix(g);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += char('A' + h % 26);
        h /= 26;
        // Four divisions by 26 leave h at 9398 or less; the multiplication spreads those few bits
        // over the whole word again before the last two letters are drawn.
        if (i == 3) h ^= h * 2654435761u;
    }
    return tag;
}

}  // namespace ovpdf::text
