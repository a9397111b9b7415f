/*
 * Turns positioned glyphs into PDF text operators and then builds the font objects those operators
 * refer to. Each draw call appends to one operator string and records, per face key, the glyph ids
 * used and the characters they stand for. Writing the fonts reads that record to subset the
 * program, list widths and build the ToUnicode map, so it has to come after the last draw call.
 * The operators and the font dictionary meet through the resource name a face gets on first use.
 */
#include "text/pdf_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "pdfcore/error.h"
#include "pdfio/flate.h"
#include "text/font_subset.h"

using pdfcore::call;

namespace ovpdf::text {
namespace {

// Four digits and the terminator fit the buffer because the mask drops everything above 16 bits;
// callers with larger values must split or filter them first.
std::string hex4(uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unsigned(v & 0xFFFF));
    return buf;
}

// UTF-16BE code units of utf8 as hex digits.
std::string utf16Hex(const std::string& utf8) {
    std::string out;
    for (char32_t c : toUtf32(utf8)) {
        // Characters beyond the 16-bit range need a surrogate pair. U+1F600 leaves v = 0xF600,
        // whose top bits give D83D and low ten bits DE00, so the result is D83DDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            uint32_t v = uint32_t(c) - 0x10000;
            out += hex4(0xD800 + (v >> 10));
            out += hex4(0xDC00 + (v & 0x3FF));
        } else {
            out += hex4(uint32_t(c));
        }
    }
    return out;
}

// A big-endian integer of the font's 'head' table.
int headValue(hb_face_t* face, unsigned offset, bool isSigned) {
    hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
    unsigned len = 0;
    const char* d = hb_blob_get_data(head, &len);
    int v = 0;
    // A missing or short table yields 0 instead of a read past its end. The bytes belong to the
    // blob, so it is released only after the value has been taken.
    if (d && offset + 2 <= len) {
        unsigned u = (unsigned(uint8_t(d[offset])) << 8) | uint8_t(d[offset + 1]);
        v = isSigned ? int(int16_t(u)) : int(u);
    }
    hb_blob_destroy(head);
    return v;
}

}  // namespace

// The data is compressed here and the last argument of pdf_add_stream says so. MuPDF then stores
// the bytes as they are, which is why the dictionary must name the filter itself.
pdfcore::PdfObj addFlateStream(fz_context* ctx, pdf_document* doc, const std::string& data) {
    const std::string packed = deflateBytes(data, 9);
    pdfcore::Buffer buf(ctx, call(ctx, [&] {
                            return fz_new_buffer_from_copied_data(
                                ctx, reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
                        }));
    pdfcore::PdfObj dict(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 3); }));
    call(ctx, [&] { pdf_dict_put(ctx, dict.get(), PDF_NAME(Filter), PDF_NAME(FlateDecode)); });
    return pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_stream(ctx, doc, buf.get(), dict.get(), 1); }));
}

std::string toUnicodeCMap(const std::map<uint32_t, std::string>& codeToUtf8) {
    std::string s =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<uint32_t, std::string>> entries;
    // Filtering comes before the blocks are cut, so each block's announced count matches its
    // lines. A code above 0xFFFF would be truncated by hex4 and land on another glyph's code.
    for (const auto& [code, text] : codeToUtf8)
        if (!text.empty() && code <= 0xFFFF) entries.emplace_back(code, utf16Hex(text));
    // A CMap allows at most 100 entries in one bfchar block; 250 entries become blocks of 100, 100
    // and 50.
    for (size_t i = 0; i < entries.size(); i += 100) {
        size_t n = std::min<size_t>(100, entries.size() - i);
        s += std::to_string(n) + " beginbfchar\n";
        for (size_t k = i; k < i + n; ++k) s += "<" + hex4(entries[k].first) + "> <" + entries[k].second + ">\n";
        s += "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return s;
}

// Finds or creates the record for a face. The returned reference stays valid as more faces are
// added, since std::map does not move its nodes; draw relies on this when it compares record
// addresses to detect a font change.
TextEmitter::Used& TextEmitter::use(const FacePtr& face) {
    auto it = faces_.find(face->key());
    if (it != faces_.end()) return it->second;
    Used u;
    u.name = prefix_ + std::to_string(faces_.size() + 1);
    u.face = face;
    return faces_.emplace(face->key(), std::move(u)).first->second;
}

void TextEmitter::draw(const LaidText& text, float dx, float dy, const pdfcore::Rgb& color, bool fakeBold,
                       bool fakeItalic) {
    float size = text.size;
    std::string rgb = textNumber(color[0]) + " " + textNumber(color[1]) + " " + textNumber(color[2]);
    std::string& o = ops_;
    o += "BT\n" + rgb + " rg\n";
    // Render mode 2 fills and strokes, so the stroke colour is set to match the fill. The line
    // width is 3% of the size, 0.36 at size 12.
    if (fakeBold) o += rgb + " RG\n2 Tr\n" + textNumber(size * 0.03) + " w\n";
    const std::string skew = fakeItalic ? "0.2126" : "0";  // tan 12 degrees
    for (const LaidLine& line : text.lines) {
        // Starting each line without a font makes its first glyph count as a jump, so the zero pen
        // position is never used as a real one.
        const Used* font = nullptr;
        bool open = false;  // inside a TJ array
        float penX = 0, penY = 0;
        for (const PlacedGlyph& g : line.glyphs) {
            Used& u = use(g.face);
            u.gids.insert(g.gid);
            if (!g.text.empty()) u.uni.emplace(g.gid, g.text);
            float x = g.x + dx, y = g.y + dy;
            bool newFont = font != &u;
            // A TJ array can only move along the baseline, so a new font, another baseline or a
            // move of more than ten times the size closes the array and sets an absolute matrix.
            bool jump = newFont || std::abs(y - penY) > 0.001f || std::abs(x - penX) > size * 10;
            if (jump) {
                if (open) o += "] TJ\n";
                open = false;
                if (newFont) o += "/" + u.name + " " + textNumber(size) + " Tf\n";
                o += "1 0 " + skew + " 1 " + textNumber(x) + " " + textNumber(y) + " Tm\n";
                font = &u;
                penX = x;
                penY = y;
            }
            if (!open) {
                o += "[";
                open = true;
            }
            float gap = x - penX;
            // TJ numbers are thousandths of the font size and are subtracted from the position,
            // hence the minus sign: a gap of 1.2 at size 12 is written as -100.
            if (std::abs(gap) > 0.001f) o += textNumber(-gap * 1000 / size) + " ";
            o += "<" + hex4(g.gid) + ">";
            // This follows where a viewer's pen stands after the glyph, so it must use the same
            // advance that writeFonts puts into /W. An advance of 500 at size 12 moves it by 6.
            penX = x + g.face->advance(g.gid) * size / 1000;
        }
        if (open) o += "] TJ\n";
    }
    o += "ET\n";
}

void TextEmitter::writeFonts(fz_context* ctx, pdf_document* doc, pdf_obj* fontDict) const {
    for (const auto& entry : faces_) {
        // Named references rather than a structured binding: lambdas below capture them.
        const auto& key = entry.first;
        const auto& u = entry.second;
        const FontFace& face = *u.face;
        std::string program = subsetFont(face.face(), u.gids);
        if (program.empty()) throw std::runtime_error("the font " + face.postScriptName() + " could not be subset");
        std::string baseFont = subsetTag(key, u.gids) + "+" + face.postScriptName();
        // Scales font units to the thousandths of an em used in descriptors: with 2048 units per
        // em, 1536 becomes 750.
        float k = 1000.0f / float(face.unitsPerEm());

        pdfcore::PdfObj file = addFlateStream(ctx, doc, program);
        // The CFF program is embedded in its OpenType wrapper, which FontFile3 requires the stream
        // to declare by subtype.
        if (face.cff()) call(ctx, [&] { pdf_dict_put_name(ctx, file.get(), PDF_NAME(Subtype), "OpenType"); });

        pdfcore::PdfObj fd(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 12); }));
        // These offsets hold xMin, yMin, xMax and yMax as signed 16-bit values; read as unsigned,
        // a negative minimum would become a huge positive one.
        float bbox[4] = {headValue(face.face(), 36, true) * k, headValue(face.face(), 38, true) * k,
                         headValue(face.face(), 40, true) * k, headValue(face.face(), 42, true) * k};
        call(ctx, [&] {
            pdf_obj* d = fd.get();
            pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(FontDescriptor));
            pdf_dict_put_name(ctx, d, PDF_NAME(FontName), baseFont.c_str());
            // 4 marks the font as symbolic and 64 as italic.
            pdf_dict_put_int(ctx, d, PDF_NAME(Flags), 4 | (face.italic() ? 64 : 0));
            pdf_dict_put_rect(ctx, d, PDF_NAME(FontBBox), fz_make_rect(bbox[0], bbox[1], bbox[2], bbox[3]));
            pdf_dict_put_int(ctx, d, PDF_NAME(ItalicAngle), face.italic() ? -12 : 0);
            pdf_dict_put_real(ctx, d, PDF_NAME(Ascent), face.ascender() * 1000);
            pdf_dict_put_real(ctx, d, PDF_NAME(Descent), face.descender() * 1000);
            // Cap height is estimated as 70% of the ascender, and StemV below is likewise a fixed
            // estimate by weight, not measured from the font.
            pdf_dict_put_real(ctx, d, PDF_NAME(CapHeight), face.ascender() * 700);
            pdf_dict_put_int(ctx, d, PDF_NAME(StemV), face.bold() ? 140 : 80);
            pdf_dict_put(ctx, d, face.cff() ? PDF_NAME(FontFile3) : PDF_NAME(FontFile2), file.get());
        });
        pdfcore::PdfObj fdRef(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, fd.get()); }));

        pdfcore::PdfObj cid(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 8); }));
        call(ctx, [&] {
            pdf_obj* d = cid.get();
            pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, d, PDF_NAME(Subtype), face.cff() ? PDF_NAME(CIDFontType0) : PDF_NAME(CIDFontType2));
            pdf_dict_put_name(ctx, d, PDF_NAME(BaseFont), baseFont.c_str());
            pdf_obj* info = pdf_dict_put_dict(ctx, d, PDF_NAME(CIDSystemInfo), 3);
            pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
            pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
            pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
            pdf_dict_put(ctx, d, PDF_NAME(FontDescriptor), fdRef.get());
            // Only CIDFontType2 takes this map; Identity fits because the subset keeps its glyph
            // ids.
            if (!face.cff()) pdf_dict_put(ctx, d, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
            pdf_dict_put_int(ctx, d, PDF_NAME(DW), 1000);
        });
        // /W as runs of consecutive glyph ids: [first [w1 w2 ...] first [...] ...]
        pdfcore::PdfObj w(ctx, call(ctx, [&] { return pdf_new_array(ctx, doc, int(u.gids.size()) * 2); }));
        {
            pdf_obj* run = nullptr;
            uint32_t prev = 0;
            bool first = true;
            // The set iterates in ascending order, so neighbouring ids meet: glyphs 3, 4 and 7
            // give [3 [w3 w4] 7 [w7]]. The run pointer is borrowed from the outer array, which
            // owns it.
            for (uint32_t g : u.gids) {
                float adv = face.advance(g);
                call(ctx, [&] {
                    // The first flag matters for glyph 1, which equals prev + 1 at the start and
                    // would otherwise be pushed to a run that does not exist yet.
                    if (first || g != prev + 1) {
                        pdf_array_push_int(ctx, w.get(), g);
                        run = pdf_array_push_array(ctx, w.get(), 8);
                    }
                    pdf_array_push_real(ctx, run, std::round(adv * 100) / 100);
                });
                first = false;
                prev = g;
            }
        }
        call(ctx, [&] { pdf_dict_put(ctx, cid.get(), PDF_NAME(W), w.get()); });
        pdfcore::PdfObj cidRef(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, cid.get()); }));

        // With Identity-H the character code is the glyph id, so the map keyed by glyph id serves
        // directly as the code map.
        pdfcore::PdfObj toUni = addFlateStream(ctx, doc, toUnicodeCMap(u.uni));
        pdfcore::PdfObj type0(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 6); }));
        call(ctx, [&] {
            pdf_obj* d = type0.get();
            pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(Type0));
            pdf_dict_put_name(ctx, d, PDF_NAME(BaseFont), baseFont.c_str());
            pdf_dict_put(ctx, d, PDF_NAME(Encoding), PDF_NAME(Identity_H));
            pdf_obj* desc = pdf_dict_put_array(ctx, d, PDF_NAME(DescendantFonts), 1);
            pdf_array_push(ctx, desc, cidRef.get());
            pdf_dict_put(ctx, d, PDF_NAME(ToUnicode), toUni.get());
        });
        pdfcore::PdfObj ref(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, type0.get()); }));
        // The key must be the name that draw wrote before Tf, or the content would not find its
        // font.
        call(ctx, [&] { pdf_dict_puts(ctx, fontDict, u.name.c_str(), ref.get()); });
    }
}

}  // namespace ovpdf::text
