/*
 * Scales 8-bit pictures and turns them into compressed bytes, with one function for each format.
 * resample works in two passes, across and then down, both driven by weight lists from taps. The
 * two JPEG functions share an error handler that leaves libjpeg by longjmp, so each sets its jump
 * target before its first call on the codec object. The JPEG 2000 encoder writes through callbacks
 * into a MemStream. For 1-bit output, thresholdToBlackBits produces the bit layout that encodeG4
 * takes. No state is kept between calls.
 */
#include "images/codecs.h"

#include <jpeglib.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfio/flate.h"

namespace ovpdf::images {
namespace {

// Which input samples make one output sample, and with what weights (they sum to 1).
struct Taps {
    // Index of the first input sample; w[k] belongs to sample first + k.
    int first = 0;
    std::vector<float> w;
};

// Gives 1 at 0 and 0 at 1 and 2, so at equal size each sample reproduces itself. Between 1 and 2
// it is negative (-0.0625 at 1.5), which sharpens edges but can push results outside 0 to 255.
double cubic(double x) {
    // Catmull-Rom (a = -0.5).
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

// Builds the weights along one axis, for rows and columns alike. Both in and out must be at least
// 1: out is a divisor, and std::clamp needs in - 1 to be no lower than 0.
std::vector<Taps> taps(int in, int out, Filter filter) {
    std::vector<Taps> all(static_cast<size_t>(out));
    double scale = double(in) / out;  // input samples per output sample
    for (int o = 0; o < out; ++o) {
        Taps& t = all[size_t(o)];
        double lo = o * scale, hi = (o + 1) * scale;
        if (filter == Filter::Box) {
            // Each weight is the length of the sample that lies inside [lo, hi). For 5 samples
            // into 2, the scale is 2.5 and output 0 covers 0 to 2.5: samples 0, 1 and 2 weigh 1, 1
            // and 0.5, which become 0.4, 0.4 and 0.2 after the division below.
            int a = std::clamp(int(std::floor(lo)), 0, in - 1), b = std::clamp(int(std::ceil(hi)) - 1, a, in - 1);
            t.first = a;
            for (int i = a; i <= b; ++i) t.w.push_back(float(std::min<double>(i + 1, hi) - std::max<double>(i, lo)));
        } else {
            double support = std::max(1.0, scale);  // widen the kernel when shrinking
            // Sample centres lie at half positions, hence the two shifts by 0.5. Halving 4 samples
            // puts the centre of output 0 at 0.5, midway between samples 0 and 1.
            double centre = (o + 0.5) * scale - 0.5;
            // The + 1 and - 1 leave out the points exactly 2 supports away, where the kernel is 0.
            int a = int(std::floor(centre - 2 * support)) + 1, b = int(std::ceil(centre + 2 * support)) - 1;
            // Samples beyond the border are dropped rather than repeated; the division by the sum
            // makes up for their missing weight.
            a = std::max(a, 0);
            b = std::min(b, in - 1);
            if (b < a) b = a = std::clamp(int(std::lround(centre)), 0, in - 1);
            t.first = a;
            for (int i = a; i <= b; ++i) t.w.push_back(float(cubic((i - centre) / support)));
        }
        float sum = 0;
        for (float w : t.w) sum += w;
        // A zero sum cannot be divided by, so the sample at first is taken alone.
        if (sum == 0) {
            t.w.assign(1, 1.0f);
            continue;
        }
        for (float& w : t.w) w /= sum;
    }
    return all;
}

// The range tests come before the cast because converting a float outside the range of uint8_t is
// undefined. Adding 0.5 rounds to nearest: 99.6 gives 100.
uint8_t clampByte(float v) {
    return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v + 0.5f);
}

struct JpegError {
    // Must stay the first member: jpegErrorExit receives a pointer to mgr and casts it to the
    // whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default ends the process. The message
// is formatted before the jump, while cinfo still describes the error.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// An in-memory output for openjpeg that can seek back (the JP2 writer patches box lengths).
struct MemStream {
    std::string data;
    size_t pos = 0;
};

// Overwrites in place when pos is inside the data and grows it only past the end, so patching an
// earlier box length leaves the later bytes alone.
OPJ_SIZE_T memWrite(void* buf, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemStream*>(user);
    if (s->pos + n > s->data.size()) s->data.resize(s->pos + n);
    std::memcpy(s->data.data() + s->pos, buf, n);
    s->pos += n;
    return n;
}
OPJ_OFF_T memSkip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemStream*>(user);
    // A step back past the start is refused with -1. A step beyond the end grows the data with
    // zero bytes, so pos never lies outside it.
    if (n < 0 && size_t(-n) > s->pos) return -1;
    s->pos = size_t(OPJ_OFF_T(s->pos) + n);
    if (s->pos > s->data.size()) s->data.resize(s->pos);
    return n;
}
OPJ_BOOL memSeek(OPJ_OFF_T at, void* user) {
    auto* s = static_cast<MemStream*>(user);
    if (at < 0) return OPJ_FALSE;
    s->pos = size_t(at);
    if (s->pos > s->data.size()) s->data.resize(s->pos);
    return OPJ_TRUE;
}
void opjQuiet(const char*, void*) {}

// PNG's Paeth predictor: picks whichever of left, up and upper left is nearest to a + b - c, with
// ties going in that order. For a = 10, b = 20, c = 12 the target is 18, so it returns 20.
uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

}  // namespace

Raster resample(const Raster& in, int w, int h, Filter filter) {
    w = std::max(1, w);
    h = std::max(1, h);
    const int n = in.n;
    auto tx = taps(in.w, w, filter), ty = taps(in.h, h, filter);
    // Rows first (into floats), then columns. Output rows need a sliding window of source rows,
    // so only that window of row results is kept, each row filtered once.
    size_t window = 1;
    // The ring needs as many slots as the longest column filter, since that many source rows are
    // in use at once.
    for (const Taps& t : ty) window = std::max(window, t.w.size());
    const size_t rowLen = size_t(w) * size_t(n);
    std::vector<float> ring(window * rowLen);
    std::vector<int> held(window, -1);  // source row in each slot of the ring
    auto filteredRow = [&](int y) -> const float* {
        // Rows of one filter are consecutive and at most window in number, so they never share a
        // slot. With window 4, rows 5 to 8 use slots 1, 2, 3 and 0, and row 9 then replaces row 5.
        size_t slot = size_t(y) % window;
        float* dst = ring.data() + slot * rowLen;
        if (held[slot] == y) return dst;
        held[slot] = y;
        const uint8_t* src = in.px.data() + size_t(y) * in.stride();
        for (int x = 0; x < w; ++x) {
            const Taps& t = tx[size_t(x)];
            const uint8_t* from = src + size_t(t.first) * size_t(n);
            for (int c = 0; c < n; ++c) {
                float acc = 0;
                for (size_t k = 0; k < t.w.size(); ++k) acc += t.w[k] * from[k * size_t(n) + size_t(c)];
                // Stored without clamping, so overshoot from the first pass can still cancel out
                // in the second.
                dst[size_t(x) * size_t(n) + size_t(c)] = acc;
            }
        }
        return dst;
    };
    Raster out{w, h, n, {}};
    out.px.resize(size_t(h) * rowLen);
    std::vector<float> acc(rowLen);
    for (int y = 0; y < h; ++y) {
        const Taps& t = ty[size_t(y)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (size_t k = 0; k < t.w.size(); ++k) {
            const float* row = filteredRow(t.first + int(k));
            const float wk = t.w[k];
            for (size_t i = 0; i < rowLen; ++i) acc[i] += wk * row[i];
        }
        uint8_t* dst = out.px.data() + size_t(y) * out.stride();
        for (size_t i = 0; i < rowLen; ++i) dst[i] = clampByte(acc[i]);
    }
    return out;
}

int jpegQuality(const std::string& name) {
    if (name == "minimum") return 25;
    if (name == "low") return 45;
    if (name == "high") return 80;
    if (name == "maximum") return 92;
    return 65;
}

std::string encodeJpeg(const Raster& r, int quality) {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    // jpeg_std_error fills in the whole manager, so error_exit has to be replaced after it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        throw std::runtime_error(std::string("libjpeg: ") + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &outLen);
    cinfo.image_width = JDIMENSION(r.w);
    cinfo.image_height = JDIMENSION(r.h);
    cinfo.input_components = r.n;
    // Has to be set before jpeg_set_defaults, which derives the colour space of the file from it.
    cinfo.in_color_space = r.n == 1 ? JCS_GRAYSCALE : r.n == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // jpeg_set_defaults turns the Adobe marker on for CMYK, so it is cleared only afterwards.
    if (r.n == 4) cinfo.write_Adobe_marker = FALSE;
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Costs an extra pass to build Huffman tables for this picture, in return for a smaller file.
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(r.px.data() + size_t(cinfo.next_scanline) * r.stride());
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing flushes the last bytes and sets outLen, so the copy below has to come after it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(out), outLen);
    std::free(out);
    return bytes;
}

bool decodeJpegReduced(const unsigned char* data, size_t size, int fullW, int fullH, int minW, int minH, Raster& out) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    // Warnings (damaged data the decoder worked around) count: the caller then decodes the usual way.
    err.mgr.emit_message = [](j_common_ptr c, int level) {
        // Negative levels are warnings and the others trace messages. Replacing the default
        // handler also keeps libjpeg from printing to stderr.
        if (level < 0) c->err->num_warnings++;
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || (cinfo.num_components != 1 && cinfo.num_components != 3) ||
        int(cinfo.image_width) != fullW || int(cinfo.image_height) != fullH) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Three components without an Adobe marker are YCbCr in a PDF, whatever their ids say.
    if (cinfo.num_components == 3 && !cinfo.saw_Adobe_marker) cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The smallest scale of eighths that still gives at least the size asked for; the inverse DCT
    // does the reduction.
    cinfo.scale_denom = 8;
    cinfo.scale_num = 8;
    // For 4000 x 3000 with a minimum of 1000 x 700, m = 1 gives a width of only 500, while m = 2
    // gives 1000 x 750 and is taken. If no m below 8 is enough, the full size stays.
    for (unsigned m = 1; m < 8; ++m) {
        if ((long long)cinfo.image_width * m >= 8LL * minW && (long long)cinfo.image_height * m >= 8LL * minH) {
            cinfo.scale_num = m;
            break;
        }
    }
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    // The output sizes reflect the chosen scale only once jpeg_start_decompress has run.
    Raster r{int(cinfo.output_width), int(cinfo.output_height), int(cinfo.output_components), {}};
    r.px.resize(r.stride() * size_t(r.h));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = r.px.data() + size_t(cinfo.output_scanline) * r.stride();
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    const bool whole = cinfo.output_scanline == cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    // Read after jpeg_finish_decompress, which goes on to the end of the data and may still add
    // warnings.
    const bool clean = err.mgr.num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    if (!whole || !clean) return false;
    // out is assigned only on success; after a false return it still holds what the caller put
    // there.
    out = std::move(r);
    return true;
}

std::string encodeJpx(const Raster& r, const std::string& quality) {
    // These are compression ratios, so a larger number means a smaller file: 100 aims at a
    // hundredth of the raw size.
    float ratio = quality == "minimum"   ? 100
                  : quality == "low"     ? 60
                  : quality == "high"    ? 18
                  : quality == "maximum" ? 8
                                         : 35;
    std::vector<opj_image_cmptparm_t> parms(size_t(r.n));
    for (auto& p : parms) {
        p = {};
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(r.w);
        p.h = OPJ_UINT32(r.h);
        p.prec = 8;
        p.sgnd = 0;
    }
    OPJ_COLOR_SPACE cs = r.n == 1 ? OPJ_CLRSPC_GRAY : r.n == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_CMYK;
    opj_image_t* image = opj_image_create(OPJ_UINT32(r.n), parms.data(), cs);
    if (!image) throw std::runtime_error("openjpeg: cannot make an image");
    image->x0 = image->y0 = 0;
    image->x1 = OPJ_UINT32(r.w);
    image->y1 = OPJ_UINT32(r.h);
    size_t count = size_t(r.w) * r.h;
    // openjpeg wants one plane per component, so the interleaved samples are split up here.
    for (int c = 0; c < r.n; ++c)
        for (size_t i = 0; i < count; ++i) image->comps[c].data[i] = r.px[i * r.n + size_t(c)];

    opj_cparameters_t p;
    // The defaults ask for 6 resolution levels, and the loop below lowers that until 2^(levels -
    // 1) fits the shorter side. For 20 pixels, 32 is too large and 16 fits, leaving 5.
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = ratio;
    // Makes the encoder allocate its bits by the ratio in tcp_rates.
    p.cp_disto_alloc = 1;
    p.irreversible = 1;
    p.tcp_mct = r.n >= 3 ? 1 : 0;
    while (p.numresolution > 1 && (1 << (p.numresolution - 1)) > std::min(r.w, r.h)) --p.numresolution;

    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_set_error_handler(codec, opjQuiet, nullptr);
    opj_set_warning_handler(codec, opjQuiet, nullptr);
    opj_set_info_handler(codec, opjQuiet, nullptr);
    MemStream mem;
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &mem, nullptr);
    opj_stream_set_write_function(stream, memWrite);
    opj_stream_set_skip_function(stream, memSkip);
    opj_stream_set_seek_function(stream, memSeek);
    // Stops at the first step that refuses; the three destroy calls below run either way, before
    // the exception.
    bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) throw std::runtime_error("openjpeg: encoding failed");
    return mem.data;
}

// Tries all five PNG filters on each row and keeps the one whose residuals have the smallest sum
// of magnitudes, a cheap guess at what deflate packs best. On a tie the lower filter number stays.
std::string encodeFlatePredicted(const Raster& r) {
    const size_t stride = r.stride();
    const int bpp = r.n;
    std::vector<uint8_t> out((stride + 1) * size_t(r.h));
    std::vector<uint8_t> zero(stride, 0), cand(stride);
    for (int y = 0; y < r.h; ++y) {
        const uint8_t* cur = r.px.data() + size_t(y) * stride;
        // The row above the first counts as zeros, as the PNG filters define it.
        const uint8_t* up = y > 0 ? cur - stride : zero.data();
        uint8_t* dst = out.data() + size_t(y) * (stride + 1);
        long best = -1;
        for (int f = 0; f < 5; ++f) {
            long cost = 0;
            for (size_t i = 0; i < stride; ++i) {
                // Predictions use the original samples, not filtered ones, because a decoder has
                // already restored these neighbours when it reaches this byte.
                int a = i >= size_t(bpp) ? cur[i - bpp] : 0, b = up[i], c = i >= size_t(bpp) ? up[i - bpp] : 0;
                uint8_t pred = f == 0   ? 0
                               : f == 1 ? uint8_t(a)
                               : f == 2 ? uint8_t(b)
                               : f == 3 ? uint8_t((a + b) / 2)
                                        : paeth(a, b, c);
                cand[i] = uint8_t(cur[i] - pred);
                // Residuals wrap modulo 256, so they are weighed as signed values: 255 counts as
                // -1 and costs 1.
                cost += std::abs(int(int8_t(cand[i])));
            }
            if (best < 0 || cost < best) {
                best = cost;
                dst[0] = uint8_t(f);
                std::memcpy(dst + 1, cand.data(), stride);
            }
        }
    }
    return deflateBytes(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()), 6);
}

std::string encodeG4(fz_context* ctx, const std::vector<uint8_t>& blackBits, int w, int h) {
    // MuPDF's encoder reads bit 1 as white, as the filter's default (/BlackIs1 false) writes it.
    std::vector<uint8_t> white(blackBits.size());
    for (size_t i = 0; i < blackBits.size(); ++i) white[i] = uint8_t(~blackBits[i]);
    pdfcore::Buffer buf(ctx, pdfcore::call(ctx, [&] { return fz_compress_ccitt_fax_g4(ctx, white.data(), w, h); }));
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf.get(), &data);
    return std::string(reinterpret_cast<char*>(data), len);
}

// Expects one component, since px is indexed by width alone. A sample of 127 turns black and 128
// stays white. Pixel x = 10 lands in byte 1 under mask 0x80 >> 2 = 0x20, and the padding bits at
// the end of a row stay 0.
std::vector<uint8_t> thresholdToBlackBits(const Raster& grey) {
    size_t stride = size_t(grey.w + 7) / 8;
    std::vector<uint8_t> bits(stride * size_t(grey.h), 0);
    for (int y = 0; y < grey.h; ++y)
        for (int x = 0; x < grey.w; ++x)
            if (grey.px[size_t(y) * grey.w + size_t(x)] < 128)
                bits[size_t(y) * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    return bits;
}

}  // namespace ovpdf::images
