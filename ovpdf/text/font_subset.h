// The one font subsetter: HarfBuzz's subsetter keeping only the glyphs a document draws, with
// their glyph ids unchanged (so character codes that name glyph ids stay valid). Tables a PDF
// reader never uses (layout, kerning, hinting) are left out.
#pragma once

#include <hb.h>

#include <cstdint>
#include <set>
#include <string>

namespace ovpdf::text {

// The subset font program (an sfnt) of face holding gids and glyph 0; empty when HarfBuzz cannot
// subset the font. With glyphNames the 'post' table keeps the names of the glyphs kept (readers of
// an embedded simple font may find glyphs by name).
std::string subsetFont(hb_face_t* face, const std::set<uint32_t>& gids, bool glyphNames = false);

// The subset of a bare CFF program (what a PDF embeds as FontFile3 /Type1C or /CIDFontType0C)
// holding gids, glyph ids kept, as a bare CFF program again; empty when it cannot be subset.
std::string subsetBareCff(const std::string& cff, const std::set<uint32_t>& gids);

// Six upper-case letters derived from the glyph set, for the "ABCDEF+" prefix of a subset's name.
std::string subsetTag(const std::string& fontKey, const std::set<uint32_t>& gids);

}  // namespace ovpdf::text
