#include "content/inline_images.h"

#include <cstring>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

bool white(int c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool delimiter(int c) {
    return std::strchr("()<>[]{}/%", c) != nullptr;
}
bool regular(int c) {
    return c != EOF && !white(c) && !delimiter(c);
}

fz_stream* openContents(fz_context* ctx, pdf_document* doc, pdf_obj* contents) {
    return call(ctx, [&] { return pdf_open_contents_stream(ctx, doc, contents); });
}

// Whether the keyword "BI" appears anywhere in the content (perhaps inside a string or inline
// image data, which the full reading then tells apart).
bool mentionsBI(fz_context* ctx, pdf_document* doc, pdf_obj* contents) {
    pdfcore::Stream stm(ctx, openContents(ctx, doc, contents));
    unsigned char buf[65536];
    int before = ' ', b = ' ', i = ' ';  // the last three bytes seen
    for (;;) {
        size_t n = call(ctx, [&] { return fz_read(ctx, stm.get(), buf, sizeof buf); });
        for (size_t k = 0; k < n; ++k) {
            if (b == 'B' && i == 'I' && !regular(before) && !regular(buf[k])) return true;
            before = b, b = i, i = buf[k];
        }
        if (n == 0) return b == 'B' && i == 'I' && !regular(before);
    }
}

struct Lexbuf {
    fz_context* ctx;
    pdf_lexbuf lb;
    explicit Lexbuf(fz_context* c) : ctx(c) {
        call(ctx, [&] { pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_LARGE); });
    }
    ~Lexbuf() { pdf_lexbuf_fin(ctx, &lb); }
    Lexbuf(const Lexbuf&) = delete;
    Lexbuf& operator=(const Lexbuf&) = delete;
};

struct Place {
    int64_t afterBI = 0, end = 0;
};

// Reads one inline image from just after its "BI" as MuPDF's interpreter does, up to and with its
// "EI". Throws when the interpreter would have failed on it.
void readOne(fz_context* ctx, pdf_document* doc, pdf_obj* resources, fz_stream* stm, Lexbuf& lex, InlineImage& out,
             Place& at) {
    pdfcore::PdfObj dict(ctx, call(ctx, [&] { return pdf_parse_dict(ctx, doc, stm, &lex.lb); }));
    call(ctx, [&] {
        int ch = fz_read_byte(ctx, stm);  // the white-space byte after ID
        if (ch == '\r' && fz_peek_byte(ctx, stm) == '\n') fz_read_byte(ctx, stm);
    });
    pdfcore::Image image(ctx, call(ctx, [&] { return pdf_load_inline_image(ctx, doc, resources, dict.get(), stm); }));
    bool found = call(ctx, [&] {
        int ch = fz_read_byte(ctx, stm);
        do {
            while (ch != 'E' && ch != EOF) ch = fz_read_byte(ctx, stm);
            if (ch == 'E') {
                ch = fz_read_byte(ctx, stm);
                if (ch == 'I') {
                    ch = fz_peek_byte(ctx, stm);
                    if (ch == ' ' || ch <= 32 || ch == '<' || ch == '/') return true;
                }
            }
        } while (ch != EOF);
        return false;
    });
    if (!found) throw pdfcore::Error(FZ_ERROR_SYNTAX, "inline image without EI");
    at.end = call(ctx, [&] { return fz_tell(ctx, stm); });
    fz_image* img = image.get();
    out.loaded = true;
    out.w = img->w;
    out.h = img->h;
    out.bpc = img->bpc;
    out.n = img->n;
    fz_compressed_buffer* cb = call(ctx, [&] { return fz_compressed_image_buffer(ctx, img); });
    if (cb && cb->buffer) {
        unsigned char* data = nullptr;
        size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, cb->buffer, &data); });
        out.data.assign((const char*)data, len);
    }
}

}  // namespace

std::vector<InlineImage> findInlineImages(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources) {
    std::vector<InlineImage> images;
    if (!mentionsBI(ctx, doc, contents)) return images;
    std::vector<Place> places;
    {
        pdfcore::Stream stm(ctx, openContents(ctx, doc, contents));
        Lexbuf lex(ctx);
        for (;;) {
            pdf_token tok = call(ctx, [&] { return pdf_lex(ctx, stm.get(), &lex.lb); });
            if (tok == PDF_TOK_EOF) break;
            if (tok != PDF_TOK_KEYWORD || std::strcmp(lex.lb.scratch, "BI") != 0) continue;
            Place at;
            at.afterBI = call(ctx, [&] { return fz_tell(ctx, stm.get()); });
            InlineImage img;
            try {
                readOne(ctx, doc, resources, stm.get(), lex, img, at);
            } catch (const pdfcore::Error& e) {
                if (e.isMemory() || e.isAbort()) throw;
                // The interpreter fails here too; what it reads after this is not known, unless
                // the content ended inside the image.
                img.tail = call(ctx, [&] { return fz_peek_byte(ctx, stm.get()) == EOF; });
                if (img.tail) at.end = call(ctx, [&] { return fz_tell(ctx, stm.get()); });
                images.push_back(std::move(img));
                places.push_back(at);
                break;
            }
            images.push_back(std::move(img));
            places.push_back(at);
        }
    }
    // The bytes of each, read again from the content.
    pdfcore::Stream stm(ctx, openContents(ctx, doc, contents));
    int64_t pos = 0;
    for (size_t k = 0; k < images.size(); ++k) {
        if (!images[k].loaded && !images[k].tail) continue;
        const Place& at = places[k];
        call(ctx, [&] { fz_skip(ctx, stm.get(), size_t(at.afterBI - pos)); });
        std::string& bytes = images[k].bytes;
        bytes = "BI";
        size_t want = size_t(at.end - at.afterBI);
        bytes.resize(2 + want);
        size_t got = call(ctx, [&] { return fz_read(ctx, stm.get(), (unsigned char*)bytes.data() + 2, want); });
        if (got != want) throw pdfcore::Error(FZ_ERROR_GENERIC, "content changed while it was read");
        pos = at.end;
    }
    return images;
}

bool matchInlineImage(fz_context* ctx, const InlineImage& found, fz_image* image) {
    if (!found.loaded || !image) return false;
    if (image->w != found.w || image->h != found.h || image->bpc != found.bpc || image->n != found.n) return false;
    fz_compressed_buffer* cb = call(ctx, [&] { return fz_compressed_image_buffer(ctx, image); });
    std::string data;
    if (cb && cb->buffer) {
        unsigned char* p = nullptr;
        size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, cb->buffer, &p); });
        data.assign((const char*)p, len);
    }
    return data == found.data;
}

}  // namespace ovpdf::content
