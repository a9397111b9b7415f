// Encoders and resamplers for rewriting pictures: JPEG (libjpeg-turbo), JPEG 2000 (openjpeg),
// Flate with PNG row predictors (zlib), CCITT Group 4 (MuPDF) and box or bicubic resampling.
// Pictures travel as 8-bit interleaved samples without alpha; soft masks are separate 1-component
// pictures. Encoders throw std::runtime_error when their library refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf::images {

struct Raster {
    int w = 0, h = 0, n = 0;  // n: 1 grey, 3 RGB, 4 CMYK
    std::vector<uint8_t> px;  // w * h * n samples, row by row
    size_t stride() const { return size_t(w) * n; }
};

enum class Filter { Box, Bicubic };

// Resamples to exactly w x h (each at least 1). Box averages the area each output pixel covers;
// bicubic uses the Catmull-Rom kernel widened by the scale factor when shrinking.
Raster resample(const Raster& in, int w, int h, Filter filter);

// Quality names of the settings ("minimum" ... "maximum") as libjpeg qualities; anything else reads
// as "medium".
int jpegQuality(const std::string& name);

// Baseline JPEG; n 1, 3 or 4 (CMYK is written without an Adobe marker, so readers take the samples
// as they are).
std::string encodeJpeg(const Raster& r, int quality);

// Decodes the JPEG of size bytes at data, fullW x fullH pixels and 1 or 3 components, at the smallest reduction (a
// multiple of 1/8) that is still at least minW x minH, as grey or RGB samples. False when the data
// is not such a JPEG or the decoder met anything it had to work around.
bool decodeJpegReduced(const unsigned char* data, size_t size, int fullW, int fullH, int minW, int minH, Raster& out);

// JPEG 2000 (JP2 file format), lossy at a compression ratio chosen from the same quality names.
std::string encodeJpx(const Raster& r, const std::string& quality);

// zlib data of the rows, each prefixed with its best PNG filter; the stream's /DecodeParms must say
// << /Predictor 15 /Colors n /BitsPerComponent 8 /Columns w >>.
std::string encodeFlatePredicted(const Raster& r);

// 1-bit rows packed MSB first, (w + 7) / 8 bytes each, bit 1 = black. Returns CCITT Group 4 data
// for /DecodeParms << /K -1 /Columns w /Rows h >> (/BlackIs1 false).
std::string encodeG4(fz_context* ctx, const std::vector<uint8_t>& blackBits, int w, int h);

// Grey samples to packed 1-bit rows, bit 1 where the sample is darker than the middle.
std::vector<uint8_t> thresholdToBlackBits(const Raster& grey);

}  // namespace ovpdf::images
