/*
 * Turns loosely typed input into plain values and back: JSON reply values, page ranges, hex
 * colours and PDF font names come in as text or Json and leave as numbers, indices, colours,
 * rectangles or family names. Input that does not fit gives a fallback such as 0 or an empty text,
 * or nullopt where the caller must know. Icon lookup tries the bundled SVG resources first and the
 * desktop theme second, so the resource has to be registered before the first lookup. The symbol
 * name table and the sorted font families are built on first use and kept for the life of the
 * process.
 */
#include "base/values.h"

#include <fontconfig/fontconfig.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// The symbol images live in a resource of this static library: referencing its initialiser keeps
// the linker from dropping it.
static void initSymbolResources() {
    // The macro declares a function at the scope where it stands, so this must stay outside any
    // namespace.
    Q_INIT_RESOURCE(symbols);
}

namespace orvik {

namespace {

// Blank characters that trimming removes: tab and the space separators, never line breaks.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& s) {
    // [a, b) is what remains. The second loop stops at a, so a text of blanks only ends with a ==
    // b and gives an empty string.
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.mid(a, b - a);
}

// A decimal integer spelling the whole text, with an optional "+"; nullopt otherwise.
std::optional<long long> wholeNumber(const QString& s) {
    QByteArray t = s.toUtf8();
    const char* p = t.constData();
    const char* end = p + t.size();
    if (p != end && *p == '+') ++p;
    // from_chars would take a minus sign itself, so a digit is required here: "-3", "+-3" and "+"
    // are refused.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v);
    // Leftover text ("12a") leaves ptr short of end, and a number too large for long long sets ec.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return v;
}

}  // namespace

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // The pointer reaches into object itself, so it is good only while object lives and is not
    // changed.
    return it == object.end() ? nullptr : &*it;
}

double num(const Json* v) {
    if (!v) return 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (!v->is_string()) return 0;
    const std::string& s = v->get_ref<const std::string&>();
    const char* p = s.data();
    const char* end = p + s.size();
    if (p == end) return 0;
    // Locale-free: the user's locale must not turn "12.5" into 12.
    if (*p == '+' && end - p > 1 && p[1] != '-' && p[1] != '+') ++p;
    double d = 0;
    // from_chars takes no leading "+", hence the skip above; "+-5" keeps its plus and fails here.
    // "inf" and "nan" do parse, so callers can receive a non-finite number.
    auto [ptr, ec] = std::from_chars(p, end, d);
    if (ec != std::errc() || ptr != end) return 0;
    return d;
}

QString str(const Json* v) {
    if (!v || !v->is_string()) return {};
    return QString::fromStdString(v->get<std::string>());
}

QString byteString(double bytes) {
    // long long ends just above 9.22e18 and converting a larger double is undefined, so such
    // counts are treated as 0 too.
    if (!std::isfinite(bytes) || std::fabs(bytes) >= 9.2e18) bytes = 0;
    const long long n = (long long)std::trunc(bytes);
    const QLocale loc;
    if (n == 0) return QStringLiteral("Zero KB");
    const double a = std::fabs(double(n));
    if (a < 1000) return n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n);
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double v = double(n) / 1000;
    int u = 0;
    // Steps up at 999.5, not 1000, so that rounding cannot show "1000 KB": 999,600 bytes is 999.6
    // KB, becomes 0.9996 MB and ends as "1 MB". The bound on u keeps the index within units.
    while (std::fabs(v) >= 999.5 && u < 5) {
        v /= 1000;
        ++u;
    }
    const int decimals = u == 0 ? 0 : (u == 1 ? 1 : 2);
    QString text = loc.toString(v, 'f', decimals);
    // "1.0 MB" reads better as "1 MB".
    if (decimals > 0) {
        const QString zeros = QString(loc.decimalPoint()) + QString(decimals, u'0');
        if (text.endsWith(zeros)) text.chop(zeros.size());
    }
    return text + u' ' + QLatin1String(units[u]);
}

namespace {

// Symbol name -> the freedesktop icon name it is drawn with (resources/symbols/names.txt).
const QHash<QString, QString>& symbolThemeNames() {
    // Kept after the first call even when the file did not open, so the symbol resource must be
    // registered before this runs.
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> out;
        QFile file(QStringLiteral(":/symbols/names.txt"));
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QList<QByteArray> parts = raw.simplified().split(' ');
            if (parts.size() == 2 && !parts[0].startsWith('#'))
                out.insert(QString::fromLatin1(parts[0]), QString::fromLatin1(parts[1]));
        }
        return out;
    }();
    return names;
}

// A bundled image, its strokes in the palette's text colour so that it reads on light and dark
// themes alike; drawn at the sizes menus, toolbars and panels ask for.
QIcon bundledSymbol(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // Swapped in the SVG text before it is parsed, so the colour is fixed in the pixmaps: an icon
    // made before a palette change keeps the old colour.
    svg.replace("#232629", QGuiApplication::palette().color(QPalette::WindowText).name().toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon symbol(const QString& name, const QString& description) {
    Q_UNUSED(description);
    // A static initialiser runs once, before the first ":/symbols" path is opened below.
    static const bool loaded = (initSymbolResources(), true);
    Q_UNUSED(loaded);
    QIcon icon = bundledSymbol(QStringLiteral(":/symbols/%1.svg").arg(name));
    if (!icon.isNull()) return icon;
    // Not bundled: the desktop theme's icon, under its freedesktop name or the symbol's own.
    for (const QString& themeName : {symbolThemeNames().value(name), name})
        if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    // An unknown name still gives an icon that is not null, only transparent.
    QPixmap empty(16, 16);
    empty.fill(Qt::transparent);
    return QIcon(empty);
}

// Each comma piece is a page or a range. With count 8, "1-3, 6" gives 0, 1, 2, 5. Blank pieces are
// skipped, so "2,,4," is accepted, but one refused piece discards the whole result.
std::optional<std::vector<int>> parsePages(const QString& text, int count) {
    std::vector<int> out;
    for (const QString& rawPiece : text.split(u',', Qt::SkipEmptyParts)) {
        const QString piece = trimBlanks(rawPiece);
        if (piece.isEmpty()) continue;
        if (piece.contains(u'-')) {
            const QStringList ends = piece.split(u'-', Qt::KeepEmptyParts);
            const auto first = wholeNumber(trimBlanks(ends[0]));
            const auto second = ends.size() > 1 ? wholeNumber(trimBlanks(ends[1])) : std::nullopt;
            // A blank end leaves the range open: with count 8, "-3" is pages 1 to 3, "6-" is 6 to
            // 8 and "-" is the whole document.
            const long long start = first.value_or(1);
            const long long end = second.value_or(count);
            // Testing before the loop limits a range to count entries and makes the int conversion
            // fit.
            if (start < 1 || end > count || end < start) return std::nullopt;
            for (long long p = start; p <= end; ++p) out.push_back(int(p - 1));
        } else {
            const auto n = wholeNumber(piece);
            if (!n || *n < 1 || *n > count) return std::nullopt;
            out.push_back(int(*n - 1));
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// The family of the installed font whose PostScript or full name is exactly name.
QString installedFamilyOfFont(const QString& name) {
    if (!FcInit()) return {};
    QString family;
    const QByteArray n = name.toUtf8();
    for (const char* key : {FC_POSTSCRIPT_NAME, FC_FULLNAME}) {
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, key, reinterpret_cast<const FcChar8*>(n.constData()));
        FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
        FcFontSet* fs = FcFontList(nullptr, pat, os);
        if (fs && fs->nfont > 0) {
            FcChar8* fam = nullptr;
            if (FcPatternGetString(fs->fonts[0], FC_FAMILY, 0, &fam) == FcResultMatch && fam) {
                // fam points into the font set, so the text is copied out before the set is
                // destroyed.
                family = QString::fromUtf8(reinterpret_cast<const char*>(fam));
            }
        }
        if (fs) FcFontSetDestroy(fs);
        FcObjectSetDestroy(os);
        FcPatternDestroy(pat);
        if (!family.isEmpty()) break;
    }
    return family;
}

}  // namespace

QStringList families() {
    // Asked once per process: a font installed later shows after a restart, and the font menus of
    // every window read the same list.
    static const QStringList sorted = [] {
        QStringList f = QFontDatabase::families();
        // QString's own order compares UTF-16 units, which would put characters beyond U+FFFF
        // before those from U+E000 up; UTF-32 gives true code point order.
        std::stable_sort(f.begin(), f.end(),
                         [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
        return f;
    }();
    return sorted;
}

QString familyName(const QString& pdfFontName) {
    QString name = pdfFontName.split(u'+').last();
    // Looked up before anything is cut off, since the cuts below lose the style part.
    const QString exact = installedFamilyOfFont(name);
    if (!exact.isEmpty()) return exact;
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[-,]")));
    if (cut >= 0) name.truncate(cut);
    // Longest first, and only one is removed: with "MT" ahead of "PSMT", "TimesNewRomanPSMT" would
    // stop at "TimesNewRomanPS".
    for (const char* suffix : {"PSMT", "MT", "PS"}) {
        if (name.endsWith(QLatin1String(suffix))) {
            name.chop(qsizetype(strlen(suffix)));
            break;
        }
    }
    if (QFontDatabase::families().contains(name)) return name;
    QString spaced = name;
    // Splits at each step from lower to upper case: "TimesNewRoman" becomes "Times New Roman".
    spaced.replace(QRegularExpression(QStringLiteral("([a-z])([A-Z])")), QStringLiteral("\\1 \\2"));
    if (QFontDatabase::families().contains(spaced)) return spaced;
    return name;
}

std::optional<QColor> colorFromHex(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString t = trimBlanks(*text);
    if (t.startsWith(u'#')) t.remove(0, 1);
    // Six hex digits, or a sign and five, as the platform's integer reader takes them.
    const bool sign = t.startsWith(u'+') || t.startsWith(u'-');
    // isxdigit is undefined for values beyond unsigned char, so wider characters are ruled out
    // first.
    const auto hexDigit = [](QChar c) { return c.unicode() < 128 && isxdigit(int(c.unicode())); };
    if (t.size() != 6 || !std::all_of(t.cbegin() + (sign ? 1 : 0), t.cend(), hexDigit)) return std::nullopt;
    if (!sign) return QColor::fromString(u'#' + t);
    // A signed value gives its low 24 bits as two's complement: "-00001" is white.
    const unsigned bits = unsigned(t.toInt(nullptr, 16));
    return QColor::fromRgb(int((bits >> 16) & 0xFF), int((bits >> 8) & 0xFF), int(bits & 0xFF));
}

QString hexOf(const QColor& color) {
    const QColor c = color.toRgb();
    auto channel = [](float f) {
        // A channel of 0.5 gives 127.5, rounds to 128 and is written as 80.
        const double v = std::clamp(double(f), 0.0, 1.0) * 255.0;
        return int(std::lround(v));  // halves away from zero
    };
    return QString::asprintf("#%02X%02X%02X", channel(c.redF()), channel(c.greenF()), channel(c.blueF()));
}

PdfRect PdfRect::null() {
    // Infinity marks the null rectangle because no finite origin can be mistaken for it and,
    // unlike NaN, it equals itself, so two null rectangles compare equal.
    const double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
}

bool PdfRect::isNull() const {
    return std::isinf(x) || std::isinf(y);
}

Json PdfRect::box() const {
    return Json::array({minX(), minY(), maxX(), maxY()});
}

PdfRect PdfRect::united(const PdfRect& r) const {
    // Without these two returns the infinite origin would win the max below and give an infinite
    // size.
    if (isNull()) return r;
    if (r.isNull()) return *this;
    const double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
    const double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<PdfRect> PdfRect::fromBox(const std::vector<double>& b) {
    if (b.size() < 4) return std::nullopt;
    // Corners in reverse order give a negative size: [10, 20, 4, 50] becomes origin (10, 20),
    // width -6, height 30.
    return PdfRect{b[0], b[1], b[2] - b[0], b[3] - b[1]};
}

std::optional<PdfRect> PdfRect::fromAny(const Json* v) {
    if (!v || !v->is_array() || v->size() != 4) return std::nullopt;
    std::vector<double> b;
    for (const auto& e : *v) {
        // num would read a text as a number or 0, so other types are refused before it is called.
        if (!e.is_number() && !e.is_boolean()) return std::nullopt;
        b.push_back(num(e));
    }
    return fromBox(b);
}

}  // namespace orvik
