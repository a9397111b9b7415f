/*
 * Converts numbers, boxes, colours, dates and text between PDF objects and the plain strings and
 * JSON used outside them. Readers turn unusable input into a neutral result, such as zero, no
 * colour or an empty string, while writers build a PDF object and store it under a dictionary key.
 * The functions keep no shared state apart from a random generator per thread.
 */
#include "pdfio/pdf_values.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"

using pdfcore::call;

namespace ovpdf {

double round3(double v) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(v)) return 0;
    // For example, 12.34567 becomes 12345.67, then 12346, then 12.346. A tiny negative such as
    // -0.0004 rounds to negative zero, which the next line turns into plain zero.
    double r = std::round(v * 1000.0) / 1000.0;
    return r == 0 ? 0 : r;  // no "-0"
}

nlohmann::json boxJson(fz_rect r) {
    r = pdfcore::normalized(r);
    return nlohmann::json::array({round3(r.x0), round3(r.y0), round3(r.x1), round3(r.y1)});
}

std::optional<std::string> arrayColor(fz_context* ctx, pdf_obj* arr) {
    float v[4] = {0, 0, 0, 0};
    int n = call(ctx, [&] {
        int len = pdf_is_array(ctx, arr) ? pdf_array_len(ctx, arr) : 0;
        // Longer arrays count as having no components, which also keeps the loop within v.
        if (len > 4) len = 0;
        for (int i = 0; i < len; ++i) v[i] = pdf_array_get_real(ctx, arr, i);
        return len;
    });
    auto rgb = pdfcore::fromComponents(v, n);
    if (!rgb) return std::nullopt;
    return pdfcore::toHex(*rgb);
}

pdfcore::PdfObj newColorArray(fz_context* ctx, pdf_document* doc, const pdfcore::Rgb& rgb) {
    pdfcore::PdfObj a(ctx, call(ctx, [&] { return pdf_new_array(ctx, doc, 3); }));
    call(ctx, [&] {
        for (float c : rgb) pdf_array_push_real(ctx, a.get(), c);
    });
    return a;
}

void putColor(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::optional<pdfcore::Rgb>& rgb) {
    if (!rgb) {
        // No colour is stored as a missing key, not as an empty array.
        call(ctx, [&] { pdf_dict_del(ctx, dict, key); });
        return;
    }
    pdf_document* doc = call(ctx, [&] { return pdf_get_bound_document(ctx, dict); });
    pdfcore::PdfObj a = newColorArray(ctx, doc, *rgb);
    // The dictionary takes its own reference here, so a still releases the one it holds.
    call(ctx, [&] { pdf_dict_put(ctx, dict, key, a.get()); });
}

std::string pdfDateNow(std::string* iso) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Both strings are formatted from this one UTC time, so they name the same second.
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%SZ", &tm);
    if (iso) {
        char isoBuf[40];
        std::strftime(isoBuf, sizeof isoBuf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        *iso = isoBuf;
    }
    return buf;
}

std::string normalizeDate(const std::string& stored) {
    std::string s = stored;
    if (s.rfind("D:", 0) == 0) s = s.substr(2);
    size_t digits = 0;
    while (digits < s.size() && std::isdigit((unsigned char)s[digits])) ++digits;
    // Only the leading digits are checked, as the year needs four: "D:199" gives an empty string.
    // Whatever follows them is passed on unchanged.
    if (digits < 4) return "";
    return "D:" + s;
}

std::string newUuid() {
    // One generator per thread, seeded on first use, so threads need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t a = rng(), b = rng();
    a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
    char buf[40];
    // a supplies the first three groups (32, 16 and 16 bits) and b the last two (16 and 48),
    // giving 36 characters. The third group therefore starts with 4, and the fourth with 8, 9, a
    // or b.
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", (unsigned)(a >> 32), (unsigned)((a >> 16) & 0xFFFF),
                  (unsigned)(a & 0xFFFF), (unsigned)(b >> 48), (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return buf;
}

void putText(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::string& utf8) {
    pdf_obj* s = pdfcore::newTextString(ctx, utf8);
    // The dictionary takes over the new string's reference, so it must not be dropped here.
    call(ctx, [&] { pdf_dict_put_drop(ctx, dict, key, s); });
}

std::string getText(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
    pdf_obj* v = pdfcore::dictGet(ctx, dict, key);
    return pdfcore::sanitizeUtf8(pdfcore::objToUtf8(ctx, v));
}

}  // namespace ovpdf
