/*
 * Reads and checks the arguments of the text commands before they reach layout. Text goes through
 * textProblem, which decodes it strictly and gives the first reason to refuse it; textArg then
 * unifies line breaks. styleArg lays the given keys over a base style and uses textProblem for
 * font names too. Bad input ends in bad_request rather than being corrected.
 */
#include "text/text_args.h"

#include <cmath>

#include "protocol/failure.h"

namespace ovpdf::text {
namespace {

// Decodes one UTF-8 sequence at i strictly (no overlong forms, no surrogates, nothing past
// U+10FFFF); -1 for an invalid sequence.
int32_t decodeStrict(const std::string& s, size_t& i) {
    auto byte = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : 0; };
    uint8_t b = byte(i);
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence, such
    // as a stray continuation byte.
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + size_t(n) > s.size()) {
        i += 1;
        return -1;
    }
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) {
        uint8_t c = byte(i + size_t(k));
        if ((c >> 6) != 2) {
            // Stops at the byte that broke the sequence, so that it can be read as a new start.
            i += size_t(k);
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += size_t(n);
    // Smallest code point allowed for each length, indexed by n. The bytes C0 80 decode to 0,
    // below 0x80, and are refused as overlong.
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return int32_t(cp);
}

}  // namespace

// The reason is a sentence fragment without subject or full stop; textArg puts the quoted key
// before it.
std::optional<std::string> textProblem(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        int32_t c = decodeStrict(utf8, i);
        if (c < 0)
            return std::string("is not valid Unicode text (it holds an unpaired surrogate or an invalid sequence)");
        // U+FFFE and U+FFFF are not characters; the request reader puts U+FFFF where the JSON
        // held an unpaired surrogate escape.
        if (c == 0xFFFE || c == 0xFFFF)
            return std::string("is not valid Unicode text (it holds an unpaired surrogate or a non-character)");
        // These three must pass before the control range below, which includes them.
        if (c == '\n' || c == '\r' || c == '\t') continue;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
            return std::string("holds the control character ") + buf;
        }
    }
    return std::nullopt;
}

std::string textArg(const Args& args, const std::string& key, bool allowEmpty) {
    std::string raw = args.string(key);
    if (auto problem = textProblem(raw)) fail(code::badRequest, quote(key) + " " + *problem + ".");
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            out += '\n';
            // Skips the "\n" of a pair so it counts once: "a\r\n\rb" becomes "a\n\nb". Going byte
            // by byte is fine because "\r" never occurs inside a multi-byte UTF-8 sequence.
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out += raw[i];
        }
    }
    // Text of only spaces, tabs and line breaks counts as empty.
    if (!allowEmpty && out.find_first_not_of(" \t\n") == std::string::npos)
        fail(code::badRequest, quote(key) + " must not be empty.");
    return out;
}

fz_rect sizedBox(const Args& args, const std::string& key, float minWidth) {
    fz_rect r = args.box(key);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // The negated comparisons also refuse NaN, which a plain "<= 0" would let through.
    if (!(h > 0) || !(w > 0)) fail(code::badRequest, quote(key) + " must have a positive width and height.");
    if (w < minWidth)
        fail(code::badRequest, quote(key) + " must be at least " + std::to_string(int(minWidth)) + " points wide.");
    return r;
}

TextStyle styleArg(const Args& args, const std::string& key, bool all, TextStyle base) {
    const json& obj = args.object(key);
    Args s(obj);
    // With all set, a missing key fails; otherwise false tells the caller to leave the base value
    // alone.
    auto need = [&](const char* k) {
        if (all && !s.has(k)) fail(code::badRequest, "The text style " + quote(key) + " is missing " + quote(k) + ".");
        return s.has(k);
    };
    auto flag = [&](const char* k, bool& out) {
        if (!need(k)) return;
        if (!s.raw().at(k).is_boolean()) fail(code::badRequest, quote(k) + " must be true or false.");
        out = s.raw().at(k).get<bool>();
    };
    // Changes go to a copy of base, so absent keys keep its values. The text.edit command passes
    // the paragraph's own style as base.
    TextStyle st = base;
    if (need("font")) {
        st.font = s.string("font");
        if (textProblem(st.font)) fail(code::badRequest, quote("font") + " is not a font name.");
    }
    if (need("size")) {
        double v = s.number("size");
        // Written so that NaN fails as well; both limits are allowed.
        if (!(v >= 1 && v <= 500)) fail(code::badRequest, quote("size") + " must be between 1 and 500.");
        st.size = float(v);
    }
    if (need("color")) st.color = s.hex("color");
    flag("bold", st.bold);
    flag("italic", st.italic);
    if (need("align")) {
        std::string a = s.oneOf("align", {"left", "center", "right", "justify"});
        st.align = a == "center"    ? Align::Center
                   : a == "right"   ? Align::Right
                   : a == "justify" ? Align::Justify
                                    : Align::Left;
    }
    return st;
}

}  // namespace ovpdf::text
