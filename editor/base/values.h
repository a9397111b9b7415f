// Reading engine reply values, page-range text, font families, and the wire forms of rectangles,
// points and colours (PDF page space: points, y up; colours "#RRGGBB"). No state; any thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "base/json.h"

namespace orvik {

// A number out of an untyped reply value: JSON numbers, true/false as 1/0, a text that spells a
// number in full (no blanks, nothing left over); anything else, or an absent value, gives 0.
double num(const Json* value);
inline double num(const Json& value) {
    return num(&value);
}
// The value under key of an object (nullptr when absent or not an object).
const Json* member(const Json& object, const char* key);

// A text out of an untyped value; anything but a JSON string gives "".
QString str(const Json* value);
inline QString str(const Json& value) {
    return str(&value);
}

// A byte count for people ("Zero KB", "512 bytes", "12 KB", "1.4 MB"); non-finite counts read as 0.
QString byteString(double bytes);

// An icon by symbol name: the bundled image of that name, else the desktop theme's icon for it,
// else an empty 16 x 16 icon.
QIcon symbol(const QString& name, const QString& description = {});

// Page-range text such as "1-3, 6" to 0-based indices of a document of count pages, in the order
// written, duplicates kept; nullopt when any piece is refused or nothing was named.
std::optional<std::vector<int>> parsePages(const QString& text, int count);

// An installed font family for a PDF font name (subset prefix and style suffixes removed); the
// cleaned name itself when nothing installed matches.
QString familyName(const QString& pdfFontName);
// The installed font families, sorted by code point (case-sensitive, no locale rules), read once
// per process.
QStringList families();

// "#FF8800", "ff8800" or " #FF8800 " to a colour; nullopt for anything that is not six hex digits.
std::optional<QColor> colorFromHex(const std::optional<QString>& text);
// "#" and six upper-case hex digits of a colour in sRGB; alpha is dropped, channels clamped.
QString hexOf(const QColor& color);

struct PdfPoint {
    double x = 0, y = 0;
    Json pair() const { return Json::array({x, y}); }
    bool operator==(const PdfPoint&) const = default;
};

// A rectangle in PDF page space, kept as origin and size and never normalised behind the caller's
// back (a width may be negative). The null rectangle is the result of uniting nothing.
struct PdfRect {
    double x = 0, y = 0, width = 0, height = 0;

    static PdfRect null();
    bool isNull() const;
    double minX() const { return width < 0 ? x + width : x; }
    double maxX() const { return width < 0 ? x : x + width; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxY() const { return height < 0 ? y : y + height; }
    PdfPoint center() const { return {(minX() + maxX()) / 2, (minY() + maxY()) / 2}; }
    // [minX, minY, maxX, maxY].
    Json box() const;
    // Union as a rectangle of the smallest and largest coordinates; null with r gives r, and an
    // empty rectangle still counts.
    PdfRect united(const PdfRect& r) const;

    // From [x0, y0, x1, y1]: origin (x0, y0), size (x1 - x0, y1 - y0); nullopt with fewer than four.
    static std::optional<PdfRect> fromBox(const std::vector<double>& b);
    // From a reply value that is a list of exactly four numbers; nullopt for anything else.
    static std::optional<PdfRect> fromAny(const Json* value);

    bool operator==(const PdfRect&) const = default;
};

}  // namespace orvik
