#include "export/office_package.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/strings.h"
#include "protocol/failure.h"

using pdfcore::call;

namespace ovpdf {
namespace {

void put16(std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}

void put32(std::string& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Raw deflate of data (no zlib header), as zip's method 8 wants it.
std::string deflated(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure(code::memory, msg::memory, "deflateInit2 failed");
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    size_t used = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw Failure(code::internal, msg::internal, "deflate did not finish");
    out.resize(used);
    return out;
}

constexpr uint64_t kZipLimit = std::numeric_limits<uint32_t>::max();

}  // namespace

ZipWriter::ZipWriter(const std::string& path, const std::string& shownPath)
    : file_(path, shownPath), shown_(shownPath) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    if (t.tm_year < 80) t.tm_year = 80;
    time_ = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    date_ = uint16_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

void ZipWriter::add(const std::string& name, std::string_view data, bool compress) {
    auto tooLarge = [&] {
        throw Failure(code::io,
                      quote(fileNameOf(shown_)) + " could not be written because it would be larger than 4 GB.");
    };
    if (data.size() >= kZipLimit || entries_.size() >= 0xFFFF) tooLarge();
    Entry e;
    e.name = name;
    e.size = uint32_t(data.size());
    e.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    std::string packed;
    if (compress && !data.empty()) {
        packed = deflated(data);
        e.method = 8;
    }
    std::string_view body = e.method == 8 ? std::string_view(packed) : data;
    e.packed = uint32_t(body.size());
    if (uint64_t(file_.position()) + body.size() + name.size() + 30 >= kZipLimit) tooLarge();
    e.offset = uint32_t(file_.position());
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);       // version needed
    put16(h, 1 << 11);  // names are UTF-8
    put16(h, e.method);
    put16(h, time_);
    put16(h, date_);
    put32(h, e.crc);
    put32(h, e.packed);
    put32(h, e.size);
    put16(h, uint32_t(name.size()));
    put16(h, 0);
    h += name;
    file_.write(h.data(), h.size());
    file_.write(body.data(), body.size());
    entries_.push_back(std::move(e));
}

void ZipWriter::finish() {
    uint64_t start = uint64_t(file_.position());
    std::string d;
    for (const Entry& e : entries_) {
        put32(d, 0x02014b50);
        put16(d, 0x0314);  // made by: Unix, 2.0
        put16(d, 20);
        put16(d, 1 << 11);
        put16(d, e.method);
        put16(d, time_);
        put16(d, date_);
        put32(d, e.crc);
        put32(d, e.packed);
        put32(d, e.size);
        put16(d, uint32_t(e.name.size()));
        put16(d, 0);                        // extra
        put16(d, 0);                        // comment
        put16(d, 0);                        // disk
        put16(d, 0);                        // internal attributes
        put32(d, uint32_t(0100644) << 16);  // -rw-r--r--
        put32(d, e.offset);
        d += e.name;
    }
    if (start + d.size() + 22 >= kZipLimit)
        throw Failure(code::io,
                      quote(fileNameOf(shown_)) + " could not be written because it would be larger than 4 GB.");
    uint32_t dirSize = uint32_t(d.size());
    put32(d, 0x06054b50);
    put16(d, 0);
    put16(d, 0);
    put16(d, uint32_t(entries_.size()));
    put16(d, uint32_t(entries_.size()));
    put32(d, dirSize);
    put32(d, uint32_t(start));
    put16(d, 0);
    file_.write(d.data(), d.size());
    file_.close();
}

std::string xmlText(std::string_view s) {
    std::string clean = pdfcore::sanitizeUtf8(s), out;
    out.reserve(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(clean[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += c;
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += ' ';
                } else if (c == 0xEF && i + 2 < clean.size() && (unsigned char)clean[i + 1] == 0xBF &&
                           ((unsigned char)clean[i + 2] == 0xBE || (unsigned char)clean[i + 2] == 0xBF)) {
                    out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are not XML characters
                    i += 2;
                } else if (c == 0xC2 && i + 1 < clean.size() && (unsigned char)clean[i + 1] < 0xA0) {
                    out += ' ';  // C1 controls
                    ++i;
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

std::string fontFamily(const std::string& pdfFontName) {
    std::string n = pdfcore::sanitizeUtf8(pdfFontName);
    size_t plus = n.find('+');
    if (plus == 6) n = n.substr(7);
    size_t cut = n.find_first_of("-,");
    if (cut != std::string::npos && cut > 0) n = n.substr(0, cut);
    for (const char* suffix : {"PSMT", "MT", "PS"}) {
        std::string s = suffix;
        if (n.size() > s.size() + 2 && n.compare(n.size() - s.size(), s.size(), s) == 0) {
            n.resize(n.size() - s.size());
            break;
        }
    }
    if (n.empty()) n = "Liberation Serif";
    return n;
}

std::string hexColor(const pdfcore::Rgb& c) {
    std::string h = pdfcore::toHex(c);
    return h.size() == 7 ? h.substr(1) : "000000";
}

TextFrame textFrame(const text::Paragraph& p, float pageWidth) {
    float w = p.bbox.x1 - p.bbox.x0, h = p.bbox.y1 - p.bbox.y0;
    float wide = std::min(pageWidth, w * 1.15f + 4);
    float x = p.bbox.x0;
    if (p.align == "right") x = p.bbox.x1 - wide;
    if (p.align == "center") x = p.bbox.x0 - (wide - w) / 2;
    x = std::clamp(x, 0.0f, std::max(0.0f, pageWidth - wide));
    TextFrame f;
    f.box = fz_rect{x, p.bbox.y0, x + wide, p.bbox.y0 + h};
    f.lines = std::max(1 + int(std::count(p.text.begin(), p.text.end(), '\n')),
                       int(std::lround(h / std::max(1.0f, p.size * 1.15f))));
    return f;
}

std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

ExportPage exportPageOf(Request& req, fz_context* ctx, pdf_page* page, int pageIndex) {
    ExportPage out;
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page->super); });
    out.width = bounds.x1 - bounds.x0;
    out.height = bounds.y1 - bounds.y0;
    pdfcore::PageSpace space = pdfcore::PageSpace::of(ctx, page);
    followingPage(pageIndex, [&] {
        runWithinLimits(req, ctx, pageIndex, [&](fz_cookie* cookie, const DeviceGuard& guard) {
            out.paragraphs = text::pageParagraphs(ctx, page, cookie, guard);
        });
    });
    for (auto& p : out.paragraphs) {
        fz_rect r = space.fromWire(p.bbox);
        p.bbox = fz_rect{r.x0 - bounds.x0, r.y0 - bounds.y0, r.x1 - bounds.x0, r.y1 - bounds.y0};
    }
    return out;
}

std::string pngBytes(fz_context* ctx, fz_pixmap* pixmap) {
    pdfcore::Buffer buf(
        ctx, call(ctx, [&] { return fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params); }));
    unsigned char* data = nullptr;
    size_t n = fz_buffer_storage(ctx, buf.get(), &data);
    return std::string(reinterpret_cast<const char*>(data), n);
}

}  // namespace ovpdf
