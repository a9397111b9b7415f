/*
 * Converts PDF text strings to and from UTF-8, putting U+FFFD where input cannot be decoded.
 * Reading goes from objToUtf8 to textStringToUtf8, which picks the encoding by the leading bytes.
 * Writing goes from newTextString to utf8ToTextString, which tries one byte per character before
 * UTF-16. Incoming UTF-8 passes through decodeUtf8, so the code after it sees only valid code
 * points.
 */
#include "pdfcore/strings.h"

#include <cstdint>
#include <vector>

#include "pdfcore/error.h"

namespace pdfcore {

void appendUtf8(std::string& out, uint32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are replaced here and
    // callers may pass them unchecked.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        // For U+00E9 the top bits give 0xC3 and the low six give 0xA9.
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

namespace {

// Decodes UTF-8 into code points; invalid sequences become U+FFFD (one per bad byte).
std::vector<uint32_t> decodeUtf8(std::string_view s) {
    std::vector<uint32_t> cps;
    cps.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A zero length means a stray continuation byte or an impossible lead byte. The size test
        // keeps the loop below from reading past a sequence cut off at the end.
        if (len == 0 || i + len > s.size()) {
            cps.push_back(0xFFFD);
            ++i;
            continue;
        }
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point allowed for each length, which rejects overlong forms: C0 80 decodes
        // to 0, below 0x80.
        static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cps.push_back(0xFFFD);
            // Stepping one byte, not len, keeps good text after a bad lead: E2 41 42 gives U+FFFD,
            // "A", "B".
            ++i;
            continue;
        }
        cps.push_back(cp);
        i += len;
    }
    return cps;
}

}  // namespace

std::string textStringToUtf8(std::string_view b) {
    std::string out;
    auto u8 = [&](size_t i) { return uint8_t(b[i]); };
    if (b.size() >= 2 && u8(0) == 0xFE && u8(1) == 0xFF) {
        // Big-endian UTF-16 after the mark; an odd last byte is dropped.
        for (size_t i = 2; i + 1 < b.size(); i += 2) {
            uint32_t u = (u8(i) << 8) | u8(i + 1);
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
                uint32_t lo = (u8(i + 2) << 8) | u8(i + 3);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of 2 then
                    // skips the low half.
                    appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A surrogate without its partner lands here and appendUtf8 turns it into U+FFFD.
            appendUtf8(out, u);
        }
        return out;
    }
    if (b.size() >= 3 && u8(0) == 0xEF && u8(1) == 0xBB && u8(2) == 0xBF) return sanitizeUtf8(b.substr(3));
    for (unsigned char c : b)
        appendUtf8(out, fz_unicode_from_pdf_doc_encoding[c] ? fz_unicode_from_pdf_doc_encoding[c] : 0xFFFD);
    return out;
}

// One character outside PDFDocEncoding sends the whole string to UTF-16, since the two forms
// cannot be mixed.
std::string utf8ToTextString(std::string_view utf8) {
    std::vector<uint32_t> cps = decodeUtf8(utf8);
    std::string doc;
    bool fits = true;
    for (uint32_t cp : cps) {
        int code = -1;
        if (cp < 0x80 && cp >= 0x20 && fz_unicode_from_pdf_doc_encoding[cp] == cp) {
            code = int(cp);
        } else {
            for (int k = 1; k < 256; ++k)
                if (fz_unicode_from_pdf_doc_encoding[k] == cp) {
                    code = k;
                    break;
                }
        }
        if (code <= 0) {
            fits = false;
            break;
        }
        doc += char(code);
    }
    // Text that starts with "þÿ" (or "ï»¿") would read back as a byte-order mark.
    bool looksMarked = doc.rfind("\xFE\xFF", 0) == 0 || doc.rfind("\xEF\xBB\xBF", 0) == 0;
    if (fits && !looksMarked) return doc;
    // Big-endian with the FE FF mark that textStringToUtf8 looks for.
    std::string out = "\xFE\xFF";
    for (uint32_t cp : cps) {
        auto put = [&](uint32_t u) {
            out += char(u >> 8);
            out += char(u & 0xFF);
        };
        // U+1F600 less 0x10000 is 0xF600, written as D83D DE00. decodeUtf8 lets no surrogates
        // through, so the other branch cannot write half a pair.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string objToUtf8(fz_context* ctx, pdf_obj* obj) {
    const char* data = nullptr;
    size_t len = 0;
    call(ctx, [&] {
        if (pdf_is_string(ctx, obj)) {
            data = pdf_to_str_buf(ctx, obj);
            len = pdf_to_str_len(ctx, obj);
        }
    });
    // data stays null unless obj is a string, so other types give an empty result.
    if (!data) return {};
    return textStringToUtf8(std::string_view(data, len));
}

pdf_obj* newTextString(fz_context* ctx, std::string_view utf8) {
    std::string bytes = utf8ToTextString(utf8);
    // The length is passed explicitly because UTF-16 text holds zero bytes. The caller owns the
    // new object.
    return call(ctx, [&] { return pdf_new_string(ctx, bytes.data(), bytes.size()); });
}

// Valid input comes back unchanged; each bad byte grows to the three bytes of U+FFFD.
std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint32_t cp : decodeUtf8(bytes)) appendUtf8(out, cp);
    return out;
}

// On false, out keeps the characters converted before the one that did not fit. Invalid UTF-8 also
// gives false, as U+FFFD is above 0xFF.
bool utf8ToLatin1(std::string_view utf8, std::string& out) {
    out.clear();
    for (uint32_t cp : decodeUtf8(utf8)) {
        if (cp > 0xFF) return false;
        out += char(cp);
    }
    return true;
}

}  // namespace pdfcore
