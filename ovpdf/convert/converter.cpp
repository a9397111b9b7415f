/*
 * Turns one local file into a PDF document with a page count. convertToPdf checks that the file is
 * readable, reads its first 4096 bytes, lets sniff pick a Kind from them and the name, and hands
 * the path to the matching route. PDF input is opened as it is, and office files are converted in
 * a temporary folder and then opened the same way. Pictures, SVG, HTML and plain text are drawn
 * into a fresh document: the routes collect finished pages in a NewPages and must call into() at
 * the end, because a page added there is not yet in the page tree.
 */
#include "convert/converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "convert/office.h"
#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/strings.h"
#include "pdfio/page_tree.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/request.h"
#include "text/font_face.h"
#include "text/layout.h"
#include "text/pdf_text.h"
#include "text/written_fonts.h"

using pdfcore::appendUtf8;
using pdfcore::call;

namespace ovpdf {
namespace {

// The route a file takes through convertToPdf. Tiff is separate from Picture because one TIFF can
// hold several images, which become one page each; Unknown has no route and ends in the "not a
// file type" failure.
enum class Kind { Pdf, Picture, Tiff, Svg, Html, Text, Office, Unknown };

// The length is passed explicitly because some signatures contain zero bytes: "II*\0" is four
// bytes, but strlen would stop at three.
bool startsWith(const std::string& s, const char* prefix, size_t n) {
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

// Checks lead bytes and their continuation bytes. allowCutAtEnd decides the result when the last
// character runs past the end: true suits a head cut at a fixed length, false suits a whole file.
bool validUtf8(const std::string& s, bool allowCutAtEnd) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // n is the number of continuation bytes the lead byte announces. 0xC3 >> 5 is 6, so one
        // more follows; 0xE2 >> 4 is 14, so two follow; a stray continuation byte such as 0x80
        // matches no case and gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        if (i + n >= s.size() && n > 0) return allowCutAtEnd;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// A UTF-16 byte-order mark has to be accepted first, since UTF-16 text is full of zero bytes that
// the loop below rejects. Apart from line ends, tab, form feed and escape (0x1B), control
// characters below 0x20 mean the data is not text.
bool looksLikeText(const std::string& head) {
    if (startsWith(head, "\xFF\xFE", 2) || startsWith(head, "\xFE\xFF", 2)) return true;
    for (unsigned char c : head)
        if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1B)) return false;
    return validUtf8(head, true);
}

// Only the first 512 bytes are searched for markup, so a tag further down does not change the
// kind. The unsigned char parameter matters: std::tolower is undefined for negative values, which
// plain char can give for bytes above 0x7F.
std::string lowerHead(const std::string& head) {
    std::string s = head.substr(0, 512);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// By content first, then by the name's extension.
Kind sniff(const std::string& head, const std::string& path) {
    std::string ext = lowerExtension(path);
    // The marker may sit anywhere in the first 1024 bytes, so a PDF with some bytes in front of
    // its header is still recognised.
    if (head.substr(0, 1024).find("%PDF-") != std::string::npos) return Kind::Pdf;
    if (startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4)) return Kind::Tiff;
    // The last test takes the PNM family: 'P', a digit from 1 to 7, then white space. Requiring
    // the white space keeps a text that merely begins with "P1x" from counting as a picture.
    if (startsWith(head, "\xFF\xD8\xFF", 3) || startsWith(head, "\x89PNG", 4) || startsWith(head, "GIF8", 4) ||
        startsWith(head, "BM", 2) || startsWith(head, "\0\0\0\x0CjP  ", 8) || startsWith(head, "\xFF\x4F\xFF\x51", 4) ||
        startsWith(head, "\x97JB2", 4) ||
        (head.size() > 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && std::isspace((unsigned char)head[2])))
        return Kind::Picture;
    // Office names are tested before the text checks, so a file with such a name goes to the
    // office route even when its content would pass as plain text.
    if (isOfficeName(path)) return Kind::Office;
    if (startsWith(head, "{\\rtf", 5) || startsWith(head, "\xD0\xCF\x11\xE0", 4)) return Kind::Office;
    if (!looksLikeText(head)) return Kind::Unknown;
    std::string low = lowerHead(head);
    // The html and htm extensions win over an "<svg" in the head, because an HTML page may carry
    // an inline drawing near its top. Without that exception the whole page would be opened as
    // SVG.
    if (ext == "svg" || (low.find("<svg") != std::string::npos && ext != "html" && ext != "htm")) return Kind::Svg;
    if (ext == "html" || ext == "htm" || ext == "xhtml" || ext == "xht" ||
        low.find("<!doctype html") != std::string::npos || low.find("<html") != std::string::npos)
        return Kind::Html;
    return Kind::Text;
}

// The string shrinks to what was actually read, so a file shorter than n gives a shorter head and
// one that cannot be opened gives an empty one.
std::string readHead(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    s.resize(size_t(in.gcount()));
    return s;
}

// US Letter where the user's territory uses it, else A4.
fz_rect paperSize() {
    // The first variable that is set and not empty decides alone; later ones are not consulted
    // even when it names no territory. "en_US.UTF-8" yields "US" and so Letter, while "C" has no
    // underscore, yields an empty territory and so A4.
    const char* vars[] = {"LC_ALL", "LC_PAPER", "LANG"};
    for (const char* v : vars) {
        const char* value = std::getenv(v);
        if (!value || !*value) continue;
        std::string s = value;
        auto us = s.find('_');
        std::string territory = us == std::string::npos ? "" : s.substr(us + 1, 2);
        bool letter = territory == "US" || territory == "CA" || territory == "MX" || territory == "PH";
        return letter ? fz_make_rect(0, 0, 612, 792) : fz_make_rect(0, 0, 595.276f, 841.89f);
    }
    return fz_make_rect(0, 0, 595.276f, 841.89f);
}

pdfcore::PdfDocument newPdf(fz_context* ctx) {
    return pdfcore::PdfDocument(ctx, call(ctx, [&] { return pdf_create_document(ctx); }));
}

// The pages made for a new document, put into its page tree together once all are made: inserting
// them one at a time walked the tree to its end each time, which made long conversions quadratic.
class NewPages {
public:
    void add(pdfcore::PdfObj page) { pages_.push_back(std::move(page)); }
    int count() const { return int(pages_.size()); }
    // order holds borrowed pointers; the handles in pages_ keep the page objects alive during the
    // call. Pages come out in the order they were added.
    void into(fz_context* ctx, pdf_document* doc) const {
        std::vector<pdf_obj*> order;
        for (const pdfcore::PdfObj& p : pages_) order.push_back(p.get());
        setPages(ctx, doc, order);
    }

private:
    std::vector<pdfcore::PdfObj> pages_;
};

// Makes one page of doc for pages, drawn by draw(device) in MuPDF's page space (y down) over
// mediabox.
template <class Draw>
void addDrawnPage(fz_context* ctx, pdf_document* doc, NewPages& pages, fz_rect mediabox, Draw draw) {
    pdf_obj* res = nullptr;
    fz_buffer* contents = nullptr;
    // The device writes its operators into contents and the resources they need into res. The
    // handles below take over all three at once, so they are released if draw throws.
    fz_device* dev = call(ctx, [&] { return pdf_page_write(ctx, doc, mediabox, &res, &contents); });
    pdfcore::Device device(ctx, dev);
    pdfcore::PdfObj resources(ctx, res);
    pdfcore::Buffer buffer(ctx, contents);
    draw(dev);
    // The device must be closed before the page is made, because closing completes what it writes
    // into the buffer and the resources.
    call(ctx, [&] { fz_close_device(ctx, dev); });
    pages.add(pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_page(ctx, doc, mediabox, 0, res, contents); })));
}

// Adds one page exactly as large as the picture, with no margin. xres and yres are pixels per
// inch.
void addPicturePage(fz_context* ctx, pdf_document* doc, NewPages& pages, fz_image* image, int xres, int yres) {
    float w = (float)image->w, h = (float)image->h;
    float pw, ph;
    // The picture's own resolution is used when it is at least 72 in both directions and the
    // longer side stays within 1440 points (20 inches). A scan of 2550 × 3300 pixels at 300 gives
    // 612 × 792 points. The lower bound also keeps a zero resolution out of the divisions.
    if (xres >= 72 && yres >= 72 && std::max(w * 72 / xres, h * 72 / yres) <= 1440) {
        pw = w * 72 / xres;
        ph = h * 72 / yres;
    } else {
        // Otherwise the longer side becomes 842 points and the proportions are kept: 4000 × 3000
        // pixels at 72 would be 4000 points wide, so s is 0.2105 and the page about 842 × 631.5.
        float s = 842 / std::max(w, h);
        pw = w * s;
        ph = h * s;
    }
    // MuPDF's orientation codes 2, 4, 6 and 8 are quarter turns (EXIF 8, 6, 5 and 7).
    int orientation = call(ctx, [&] { return (int)fz_image_orientation(ctx, image); });
    // The stored width is the height as seen after a quarter turn, so the page sides are swapped
    // before the box is built and before the matrix below scales the turned image to fill it.
    if (orientation == 2 || orientation == 4 || orientation == 6 || orientation == 8) std::swap(pw, ph);
    fz_rect box = fz_make_rect(0, 0, pw, ph);
    addDrawnPage(ctx, doc, pages, box, [&](fz_device* dev) {
        call(ctx, [&] {
            fz_matrix m = fz_concat(fz_image_orientation_matrix(ctx, image), fz_scale(pw, ph));
            fz_fill_image(ctx, dev, image, m, 1, fz_default_color_params);
        });
    });
}

// data holds the file's bytes and has to stay alive through the TIFF loop, which decodes each
// subimage from it. There the resolution comes from each decoded pixmap, so pages of one TIFF may
// differ in size.
Converted fromPicture(fz_context* ctx, const std::string& path, bool tiff) {
    Converted c;
    c.doc = newPdf(ctx);
    pdfcore::Buffer data(ctx, call(ctx, [&] { return fz_read_file(ctx, path.c_str()); }));
    NewPages pages;
    if (tiff) {
        int n = call(ctx, [&] { return fz_load_tiff_subimage_count(ctx, data->data, data->len); });
        for (int i = 0; i < n; ++i) {
            pdfcore::Pixmap pix(ctx, call(ctx, [&] { return fz_load_tiff_subimage(ctx, data->data, data->len, i); }));
            pdfcore::Image image(ctx, call(ctx, [&] { return fz_new_image_from_pixmap(ctx, pix.get(), nullptr); }));
            addPicturePage(ctx, c.doc.get(), pages, image.get(), pix->xres, pix->yres);
        }
    } else {
        pdfcore::Image image(ctx, call(ctx, [&] { return fz_new_image_from_buffer(ctx, data.get()); }));
        int xres = 0, yres = 0;
        call(ctx, [&] { fz_image_resolution(image.get(), &xres, &yres); });
        addPicturePage(ctx, c.doc.get(), pages, image.get(), xres, yres);
    }
    pages.into(ctx, c.doc.get());
    c.pages = pages.count();
    return c;
}

// Draws every page of a document MuPDF lays out (SVG, HTML) into a new PDF.
Converted fromLaidOut(Request& req, pdfcore::FzDocument source, bool reflow) {
    fz_context* ctx = req.ctx;
    // Only reflowable input is laid out to the paper size, with 11 as the base font size. An SVG
    // keeps its own bounds, which become the page's media box.
    if (reflow) {
        fz_rect paper = paperSize();
        call(ctx, [&] { fz_layout_document(ctx, source.get(), paper.x1, paper.y1, 11); });
    }
    Converted c;
    c.doc = newPdf(ctx);
    text::GlyphUsage usage(ctx);
    int n = call(ctx, [&] { return fz_count_pages(ctx, source.get()); });
    NewPages pages;
    for (int i = 0; i < n; ++i) {
        pdfcore::FzPage page(ctx, call(ctx, [&] { return fz_load_page(ctx, source.get(), i); }));
        fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, page.get()); });
        addDrawnPage(ctx, c.doc.get(), pages, bounds, [&](fz_device* dev) {
            // The page is drawn through a device from usage placed in front of the PDF device, so
            // the glyphs drawn are recorded for the font subsetting after the loop. One usage
            // serves all pages, since a font may be used on several of them.
            pdfcore::Device noting(ctx, usage.newDevice(dev));
            runPageWithin(req, ctx, page.get(), noting.get(), fz_identity, i);
            // An aborted run can return without an error and leave the page half drawn; this check
            // turns it into a failure instead of letting the incomplete page into the result.
            if (req.cookie.abort) fail(code::stopped, msg::stopped);
            // The noting device is closed here, before addDrawnPage closes the PDF device it draws
            // into.
            call(ctx, [&] { fz_close_device(ctx, noting.get()); });
        });
    }
    pages.into(ctx, c.doc.get());
    // MuPDF embeds the fonts of laid-out pages whole; only the glyphs drawn are kept.
    usage.subsetWrittenFonts(c.doc.get());
    c.pages = n;
    return c;
}

// Text bytes as UTF-8: a byte-order mark decides UTF-8 or UTF-16; otherwise UTF-8 when valid, else Latin-1.
std::string decodeText(const std::string& bytes) {
    if (startsWith(bytes, "\xEF\xBB\xBF", 3)) return bytes.substr(3);
    bool le = startsWith(bytes, "\xFF\xFE", 2), be = startsWith(bytes, "\xFE\xFF", 2);
    std::string out;
    if (le || be) {
        // Units are read in pairs from just behind the mark; an odd last byte is ignored.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            auto unit = [&](size_t k) {
                unsigned a = (unsigned char)bytes[k], b = (unsigned char)bytes[k + 1];
                return le ? (b << 8 | a) : (a << 8 | b);
            };
            uint32_t cp = unit(i);
            // A high surrogate is joined with the low one after it: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = U+1F600, and i skips the second unit. Without a partner it
            // becomes U+FFFD and i stays, so the next unit is still decoded by itself. The i + 3
            // bound keeps the second read inside the data.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
                uint32_t lo = unit(i + 2);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xD800 && cp < 0xE000) {
                cp = 0xFFFD;
            }
            appendUtf8(out, cp);
        }
        return out;
    }
    if (validUtf8(bytes, false)) return bytes;
    // Latin-1 byte values equal the code points, so 0xE9 becomes U+00E9 and no byte can fail to
    // decode.
    for (unsigned char c : bytes) appendUtf8(out, c);
    return out;
}

// A text file's lines set by the engine's text writer (text/layout.h, text/pdf_text.h): shaped, so
// joined scripts take their joining forms while the text read back is the letters typed, each line
// in its own direction (a right-to-left line set against the right margin), long lines wrapped,
// tabs at every eighth column. Every page draws with one set of fonts, each holding the glyphs of
// the whole file. Each line is laid out on its own, so the time grows with the file's length.
constexpr float kTextSize = 10, kTextMargin = 54;
// A line longer than this many characters is laid out a part at a time (cut at a space near the
// end where it has one), which keeps the layout of a file without line ends in step with its size.
constexpr size_t kLongestPart = 4096;

// A line with its tabs turned into spaces up to the next multiple of eight columns.
std::u32string expandTabs(const std::u32string& line) {
    std::u32string out;
    out.reserve(line.size());
    for (char32_t c : line) {
        if (c == U'\t') {
            // The do loop adds at least one space, so a tab at column 3 adds five and one already
            // at column 8 adds eight, reaching 16. Columns count code points of the expanded text.
            do out.push_back(U' ');
            while (out.size() % 8 != 0);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string utf8Of(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) appendUtf8(out, uint32_t(c));
    return out;
}

// Sets the whole file into one emitter, noting in pageEnds where each page's operators stop, and
// only then builds the PDF pages by slicing that content. The fonts can be written once for the
// whole file this way.
Converted fromText(Request& req, const std::string& path) {
    fz_context* ctx = req.ctx;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // From here on positions count code points, so cutting a long line cannot split a character's
    // bytes. The raw bytes are released right after, as a large file would otherwise be held
    // twice.
    std::u32string text = text::toUtf32(decodeText(bytes));
    bytes.clear();
    bytes.shrink_to_fit();

    const fz_rect paper = paperSize();
    const float width = paper.x1 - paper.x0 - 2 * kTextMargin;
    // y runs upwards from the page's lower edge. On Letter paper top is 738 and bottom 54, which
    // leaves 684 points: 57 lines at a line height of 12.
    const float top = paper.y1 - kTextMargin, bottom = kTextMargin;
    text::FontResolver fonts(ctx, "monospace", false, false);
    text::LayoutStyle style;
    style.size = kTextSize;
    style.lineHeight = 1.2f;
    text::TextEmitter emitter;
    std::vector<size_t> pageEnds;  // where each page's operators end in the emitter's content
    float y = top;                 // the top of the next line, y up
    bool pageUsed = false;
    // Ends the current page at the emitter's present position, so it must run before anything of
    // the next page is drawn. It is also the place where a stop request is noticed during text
    // setting.
    auto nextPage = [&] {
        pageEnds.push_back(emitter.content().size());
        y = top;
        pageUsed = false;
        if (req.cookie.abort) fail(code::stopped, msg::stopped);
    };
    auto setPart = [&](const std::u32string& part) {
        text::LaidText laid = text::layoutText(ctx, fonts, utf8Of(expandTabs(part)), width, style);
        for (text::LaidLine& line : laid.lines) {
            // pageUsed guards the break: the first line of a page is placed even if it is taller
            // than the page, so no empty page is produced ahead of it.
            if (pageUsed && y - laid.lineHeight < bottom) nextPage();
            pageUsed = true;
            if (!line.glyphs.empty()) {
                // Each line is drawn alone, its baseline a line's ascent below y; a right-to-left
                // one ends at the right margin.
                float dx = laid.rtl ? width - line.right : 0;
                text::LaidText one;
                one.size = laid.size;
                one.lineHeight = laid.lineHeight;
                // The glyphs are moved before the line itself is moved into one. Taking off
                // line.baseline undoes the line's place within its part, since y already tracks
                // the position on the page.
                for (text::PlacedGlyph& g : line.glyphs) {
                    g.x += dx;
                    g.y += -laid.ascent - line.baseline;
                }
                one.lines.push_back(std::move(line));
                emitter.draw(one, kTextMargin, y, pdfcore::Rgb{0, 0, 0});
            }
            // Lines without glyphs draw nothing but still move y down, which keeps blank lines
            // visible.
            y -= laid.lineHeight;
        }
    };
    size_t start = 0;
    // The <= lets an empty text through once. "a\nb" sets two lines; "a\n" sets one.
    while (start <= text.size()) {
        size_t end = text.find(U'\n', start);
        if (end == std::u32string::npos) end = text.size();
        std::u32string line = text.substr(start, end - start);
        // All carriage returns go, wherever they stand in the line, so CRLF files leave no stray
        // character to lay out.
        line.erase(std::remove(line.begin(), line.end(), U'\r'), line.end());
        size_t from = 0;
        // A do loop, so that an empty line still reaches setPart once and takes up its space.
        do {
            size_t cut = line.size();
            if (cut - from > kLongestPart) {
                cut = from + kLongestPart;
                size_t space = line.rfind(U' ', cut);
                // The space is used only if it lies in the second half of the part, so parts never
                // get tiny. With a space at 4000 the first part is characters 0 to 4000, the space
                // included; with no space in a line of 10000, the cuts fall at 4096 and 8192.
                if (space != std::u32string::npos && space > from + kLongestPart / 2) cut = space + 1;
            }
            setPart(line.substr(from, cut - from));
            from = cut;
        } while (from < line.size());
        if (end == text.size()) break;
        start = end + 1;
        // A final line end starts no further line.
        if (start == text.size()) break;
    }
    // Closes the last page, and makes sure there is at least one.
    if (pageUsed || pageEnds.empty()) pageEnds.push_back(emitter.content().size());

    Converted c;
    c.doc = newPdf(ctx);
    pdf_document* doc = c.doc.get();
    pdfcore::PdfObj fontDict(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 4); }));
    // Has to come after all drawing, when the emitter has met every glyph of the file. The
    // dictionary then becomes one indirect object that all pages refer to, so the fonts are stored
    // once.
    emitter.writeFonts(ctx, doc, fontDict.get());
    pdfcore::PdfObj fontRef(ctx, call(ctx, [&] { return pdf_add_object(ctx, doc, fontDict.get()); }));
    NewPages pages;
    size_t from = 0;
    for (size_t end : pageEnds) {
        // With pageEnds of 1000 and 1800 the pages get bytes 0–999 and 1000–1799. A PDF page
        // starts with a fresh graphics state, so the operators of one slice must not rely on state
        // set in an earlier one.
        std::string ops = emitter.content().substr(from, end - from);
        from = end;
        pdfcore::PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 1); }));
        call(ctx, [&] { pdf_dict_put(ctx, res.get(), PDF_NAME(Font), fontRef.get()); });
        pdfcore::Buffer contents(ctx, call(ctx, [&] {
                                     return fz_new_buffer_from_copied_data(
                                         ctx, reinterpret_cast<const unsigned char*>(ops.data()), ops.size());
                                 }));
        pages.add(pdfcore::PdfObj(
            ctx, call(ctx, [&] { return pdf_add_page(ctx, doc, paper, 0, res.get(), contents.get()); })));
    }
    pages.into(ctx, doc);
    c.pages = pages.count();
    return c;
}

// A temporary folder that lasts as long as the object. path stays empty when it could not be made,
// which the user of the object must check.
struct WorkDir {
    std::string path;
    WorkDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvik-convert-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, zero-terminated
        // copy of the template.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~WorkDir() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor that may run while another exception is in flight.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

// Gives the part after the last dot, in lower case and without the dot: "A.tar.GZ" gives "gz", and
// a name without a dot gives an empty string. The file name is taken first so that a dot in a
// folder name does not count.
std::string lowerExtension(const std::string& path) {
    std::string name = fileNameOf(path);
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The path must be absolute and name a readable regular file; a folder or a relative path is
// reported as unreadable. The password is used only when the input itself is a PDF.
Converted convertToPdf(Request& req, const std::string& path, const std::string& password) {
    fz_context* ctx = req.ctx;
    std::string name = fileNameOf(path);
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(path.c_str(), R_OK) != 0)
        fail(code::io, quote(name) + " could not be read.");
    if (st.st_size == 0) fail(code::unsupported, quote(name) + " is empty, so there is nothing to turn into a PDF.");
    std::string head = readHead(path, 4096);
    Kind kind = sniff(head, path);
    try {
        switch (kind) {
            case Kind::Pdf: {
                Source s = openInputPdf(req, path, password);
                return Converted{std::move(s.doc), s.pages};
            }
            case Kind::Picture:
            case Kind::Tiff:
                return fromPicture(ctx, path, kind == Kind::Tiff);
            case Kind::Svg:
            case Kind::Html: {
                // Opened by name where the name says what it is, so an HTML page finds the
                // pictures beside it; otherwise from its bytes.
                std::string ext = lowerExtension(path);
                // Content can decide the kind against the name: a page saved as "page.txt" that
                // contains "<html" is Html but would not be recognised by its name, so it is
                // opened as a stream with the type given explicitly.
                bool byName = kind == Kind::Svg ? ext == "svg"
                                                : (ext == "html" || ext == "htm" || ext == "xhtml" || ext == "xht");
                const char* magic = kind == Kind::Svg ? "image/svg+xml" : "text/html";
                pdfcore::FzDocument doc;
                if (byName) {
                    doc = pdfcore::FzDocument(ctx, call(ctx, [&] { return fz_open_document(ctx, path.c_str()); }));
                } else {
                    pdfcore::Stream stream(ctx, call(ctx, [&] { return fz_open_file(ctx, path.c_str()); }));
                    doc = pdfcore::FzDocument(
                        ctx, call(ctx, [&] { return fz_open_document_with_stream(ctx, magic, stream.get()); }));
                }
                return fromLaidOut(req, std::move(doc), kind == Kind::Html);
            }
            case Kind::Text:
                return fromText(req, path);
            case Kind::Office: {
                // work is declared before s and so is destroyed after it; the folder with the
                // converted PDF still exists while that PDF is opened.
                WorkDir work;
                if (work.path.empty()) fail(code::io, "The PDF engine could not create a temporary folder.");
                std::string pdf = convertOfficeFile(req, path, work.path);
                Source s = openInputPdf(req, pdf);
                return Converted{std::move(s.doc), s.pages};
            }
            case Kind::Unknown:
                break;
        }
    } catch (const pdfcore::Error& e) {
        // Memory errors pass through unchanged; other library errors become one message naming the
        // file, so the user does not see library wording.
        if (e.isMemory()) throw;
        fail(code::convert, quote(name) + " could not be turned into a PDF.");
    }
    // Reached only for Kind::Unknown, as the other cases return or throw. fail must not return,
    // because no value follows it.
    fail(code::unsupported, quote(name) + " is not a file type that can be turned into a PDF.");
}

}  // namespace ovpdf
