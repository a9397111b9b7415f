/*
 * Assembles a tiny TrueType program table by table and writes the PDF objects that make it usable
 * as a composite font. The program is built on first use and shared, while each call that adds the
 * font creates new objects in the given document, from the streams up to the Type0 dictionary.
 * Text for the font is encoded separately as four hex digits per code; this matches the two-byte
 * codes the font's encoding expects, so the two sides must change together.
 */
#include "text/glyphless_font.h"

#include <cstdio>
#include <map>
#include <vector>

#include "pdfcore/error.h"
#include "text/layout.h"
#include "text/pdf_text.h"
#include "text/sfnt.h"

using pdfcore::call;

namespace ovpdf::text {
namespace {

// The tables have to agree with each other: two glyphs are counted in 'maxp' and 'hhea', given
// metrics in 'hmtx' and bounded by three offsets in 'loca'. Adding a glyph means changing all
// four.
std::string build() {
    std::map<std::string, std::string> tables;  // sorted by tag, as the directory must be
    TableBytes head;
    head.u32(0x00010000);  // version
    head.u32(0x00010000);  // font revision
    head.u32(0);           // checksum adjustment, set when the file is assembled
    head.u32(0x5F0F3CF5);
    head.u16(0x000B);                                             // flags: baseline at 0, integer scaling
    head.u16(1000);                                               // units per em
    head.zeros(16);                                               // created, modified
    // Negative values are written in two's complement: 65536 - 200 = 65336 = 0xFF38.
    head.u16(0), head.u16(0xFF38), head.u16(500), head.u16(800);  // bounding box: 0 -200 500 800
    head.u16(0);                                                  // mac style
    head.u16(8);                                                  // smallest readable size
    head.u16(2);                                                  // direction hint
    head.u16(0);                                                  // short loca offsets
    head.u16(0);                                                  // glyph data format
    tables["head"] = head.b;

    TableBytes hhea;
    hhea.u32(0x00010000);
    hhea.u16(800), hhea.u16(0xFF38), hhea.u16(0);  // ascender, descender (-200), line gap
    hhea.u16(500);                                 // widest advance
    hhea.zeros(6);                                 // min side bearings, max extent
    hhea.u16(1), hhea.u16(0), hhea.u16(0);         // caret
    hhea.zeros(8);
    hhea.u16(0);  // metric data format
    hhea.u16(2);  // advances in hmtx
    tables["hhea"] = hhea.b;

    TableBytes maxp;
    maxp.u32(0x00010000);
    maxp.u16(2);  // glyphs
    maxp.zeros(4 * 2);
    maxp.u16(2);  // zones
    maxp.zeros(9 * 2);
    tables["maxp"] = maxp.b;

    TableBytes hmtx;
    // An advance and a left bearing for each glyph. The 500 must stay equal to the DW entry of the
    // CID font below, or readers see two different widths.
    hmtx.u16(500), hmtx.u16(0), hmtx.u16(500), hmtx.u16(0);
    tables["hmtx"] = hmtx.b;

    TableBytes loca;  // both glyphs empty
    // 'loca' has one offset more than there are glyphs, and a glyph's length is the difference
    // between neighbours; equal offsets therefore mean no outline.
    loca.u16(0), loca.u16(0), loca.u16(0);
    tables["loca"] = loca.b;
    // No glyph points at these bytes; they keep the table from having zero length.
    tables["glyf"] = std::string(4, '\0');

    TableBytes cmap;  // a format 4 subtable with only the closing segment
    cmap.u16(0), cmap.u16(1);
    // The subtable for Windows Unicode starts at 12, after the 4-byte header and this one 8-byte
    // record.
    cmap.u16(3), cmap.u16(1), cmap.u32(12);
    // Length 24 is 12 words: seven of header and five for the single segment.
    cmap.u16(4), cmap.u16(24), cmap.u16(0);
    cmap.u16(2), cmap.u16(2), cmap.u16(0), cmap.u16(0);
    // Format 4 must end with a segment for 0xFFFF. Its delta of 1 wraps 0xFFFF round to glyph 0,
    // so no character is mapped; the PDF reaches the glyph by CID instead.
    cmap.u16(0xFFFF), cmap.u16(0), cmap.u16(0xFFFF), cmap.u16(1), cmap.u16(0);
    tables["cmap"] = cmap.b;

    const std::string psName = "GlyphLessFont";
    TableBytes name;
    // The strings start at 18, after a 6-byte header and one 12-byte record.
    name.u16(0), name.u16(1), name.u16(6 + 12);
    // Name id 6 is the PostScript name. It is stored as UTF-16, so its 13 letters take 26 bytes.
    name.u16(3), name.u16(1), name.u16(0x409), name.u16(6), name.u16(unsigned(psName.size() * 2)), name.u16(0);
    for (char c : psName) name.u16(unsigned(c));
    tables["name"] = name.b;

    TableBytes post;
    post.u32(0x00030000);
    post.zeros(8);
    post.u32(1);  // fixed pitch
    post.zeros(16);
    tables["post"] = post.b;

    return assembleSfnt(tables);
}

}  // namespace

const std::string& glyphlessProgram() {
    // The language runs this initialiser once, even when several threads arrive first together,
    // and the reference stays valid until the process ends.
    static const std::string program = build();
    return program;
}

std::string glyphlessCodes(const std::string& utf8) {
    std::string out = "<";
    char buf[16];
    for (char32_t c : toUtf32(utf8)) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Characters beyond 16 bits become a surrogate pair, which is two codes and so two
            // glyph widths: U+1F600 leaves v = 0xF600 and gives D83D DE00.
            uint32_t v = uint32_t(c) - 0x10000;
            std::snprintf(buf, sizeof buf, "%04X%04X", unsigned(0xD800 + (v >> 10)), unsigned(0xDC00 + (v & 0x3FF)));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "%04X", unsigned(c) & 0xFFFF);
            out += buf;
        }
    }
    return out + ">";
}

pdfcore::PdfObj addGlyphlessFont(fz_context* ctx, pdf_document* doc) {
    pdfcore::PdfObj file = addFlateStream(ctx, doc, glyphlessProgram());
    // The map holds a big-endian glyph id of two bytes for each of the 65536 CIDs. Setting the odd
    // bytes to 1 sends every CID to glyph 1.
    std::string map(size_t(65536) * 2, '\0');
    for (size_t i = 1; i < map.size(); i += 2) map[i] = 1;
    pdfcore::PdfObj cidToGid = addFlateStream(ctx, doc, map);
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A bfrange block may hold at most 100 entries, so the 256 rows go out as 100, 100 and 56.
    for (int block = 0; block < 256; block += 100) {
        int count = std::min(100, 256 - block);
        cmap += std::to_string(count) + " beginbfrange\n";
        char line[48];
        for (int hi = block; hi < block + count; ++hi) {
            // One entry may vary in the last byte of the code alone, hence a range per high byte:
            // for 0x41 it is <4100> <41FF> <4100>.
            std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", hi, hi, hi);
            cmap += line;
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    pdfcore::PdfObj toUni = addFlateStream(ctx, doc, cmap);

    pdfcore::PdfObj fd(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 10); }));
    call(ctx, [&] {
        pdf_obj* d = fd.get();
        pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_dict_put_name(ctx, d, PDF_NAME(FontName), "GlyphLessFont");
        // 5 is 1 + 4: fixed pitch and symbolic.
        pdf_dict_put_int(ctx, d, PDF_NAME(Flags), 5);
        pdf_dict_put_rect(ctx, d, PDF_NAME(FontBBox), fz_make_rect(0, -200, 500, 800));
        pdf_dict_put_int(ctx, d, PDF_NAME(ItalicAngle), 0);
        pdf_dict_put_int(ctx, d, PDF_NAME(Ascent), 800);
        pdf_dict_put_int(ctx, d, PDF_NAME(Descent), -200);
        pdf_dict_put_int(ctx, d, PDF_NAME(CapHeight), 700);
        pdf_dict_put_int(ctx, d, PDF_NAME(StemV), 80);
        pdf_dict_put(ctx, d, PDF_NAME(FontFile2), file.get());
    });
    // A parent refers to its children by indirect reference, so the descriptor is added before the
    // CID font and the CID font before the Type0 font.
    pdfcore::PdfObj fdRef(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, fd.get()); }));
    pdfcore::PdfObj cid(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 8); }));
    call(ctx, [&] {
        pdf_obj* d = cid.get();
        pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
        pdf_dict_put_name(ctx, d, PDF_NAME(BaseFont), "GlyphLessFont");
        // The new dictionary belongs to d and info is a borrowed pointer, so it is not dropped
        // here; the same goes for the DescendantFonts array below.
        pdf_obj* info = pdf_dict_put_dict(ctx, d, PDF_NAME(CIDSystemInfo), 3);
        pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
        pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
        pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
        pdf_dict_put(ctx, d, PDF_NAME(FontDescriptor), fdRef.get());
        pdf_dict_put(ctx, d, PDF_NAME(CIDToGIDMap), cidToGid.get());
        // There is no W array, so this width holds for every CID.
        pdf_dict_put_int(ctx, d, PDF_NAME(DW), 500);
    });
    pdfcore::PdfObj cidRef(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, cid.get()); }));
    pdfcore::PdfObj type0(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 6); }));
    call(ctx, [&] {
        pdf_obj* d = type0.get();
        pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(Type0));
        pdf_dict_put_name(ctx, d, PDF_NAME(BaseFont), "GlyphLessFont");
        // Identity-H reads two bytes per code and uses them as the CID, which is the form
        // glyphlessCodes writes.
        pdf_dict_put(ctx, d, PDF_NAME(Encoding), PDF_NAME(Identity_H));
        pdf_obj* desc = pdf_dict_put_array(ctx, d, PDF_NAME(DescendantFonts), 1);
        pdf_array_push(ctx, desc, cidRef.get());
        pdf_dict_put(ctx, d, PDF_NAME(ToUnicode), toUni.get());
    });
    return pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, type0.get()); }));
}

}  // namespace ovpdf::text
