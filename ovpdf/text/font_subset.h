// The one font subsetter: HarfBuzz's subsetter keeping only the glyphs a document draws, with
// their glyph ids unchanged (so character codes that name glyph ids stay valid). Tables a PDF
// reader never uses (layout, kerning, hinting) are left out.
#pragma once

#include <hb.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ovpdf::text {

// The subset font program (an sfnt) of face holding gids and glyph 0; empty when HarfBuzz cannot
// subset the font. With glyphNames the 'post' table keeps the names of the glyphs kept (readers of
// an embedded simple font may find glyphs by name).
std::string subsetFont(hb_face_t* face, const std::set<uint32_t>& gids, bool glyphNames = false);

// The subset of a bare CFF program (what a PDF embeds as FontFile3 /Type1C or /CIDFontType0C)
// holding gids, glyph ids kept, as a bare CFF program again; empty when it cannot be subset.
std::string subsetBareCff(const std::string& cff, const std::set<uint32_t>& gids);

// Whether a bare CFF program is CID-keyed: its charset then gives each glyph's CID, and a PDF
// reader finds glyphs by CID through it.
bool cffCidKeyed(const std::string& cff);

// A bare CFF program's charset: the string id (or, CID-keyed, the CID) of each glyph id; empty when
// the program uses a predefined charset or cannot be read.
std::vector<uint32_t> cffCharset(const std::string& cff);

// Six upper-case letters derived from the glyph set, for the "ABCDEF+" prefix of a subset's name.
std::string subsetTag(const std::string& fontKey, const std::set<uint32_t>& gids);

}  // namespace ovpdf::text
