// Reading reply values, page ranges, colours and the wire forms of geometry.
#include "base/values.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QTemporaryDir>
#include <clocale>

using namespace orvik;

namespace {

// Pixels of an icon drawn at a size that are not (nearly) transparent.
int visiblePixels(const QIcon& icon, int size) {
    // The icon may hand back a pixmap of another size than asked for, so the scan below runs over
    // the image's own width and height.
    QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 64) ++n;
    return n;
}

// "none" stands for a refused text and differs from "[]", an accepted but empty list, so the
// tables that compare these strings can't confuse the two.
std::string show(const std::optional<std::vector<int>>& v) {
    if (!v) return "none";
    std::string s;
    for (int i : *v) s += (s.empty() ? "" : ",") + std::to_string(i);
    return "[" + s + "]";
}

}  // namespace

// Pages are typed from 1 and returned from 0, in typed order with repeats kept: "6, 1-3" gives
// 5,0,1,2. One page out of range refuses the whole text, as "1, 2, 11" does with ten pages.
TEST(ParsePages, TableWithTenPages) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A range end that can't be read as a number counts as open: "x-3" starts at the first page,
    // "2-x" runs to the last, and so does an end too large to read. An end that reads but lies
    // outside 1 to 10 refuses the text instead, as "0-3" and "3-11" do. Empty items between commas
    // are skipped, but a text with nothing else in it is refused.
    const Case cases[] = {
        {"1-3, 6", "[0,1,2,5]"},
        {"6, 1-3", "[5,0,1,2]"},
        {"3,3", "[2,2]"},
        {"-3", "[0,1,2]"},
        {"8-", "[7,8,9]"},
        {"-", "[0,1,2,3,4,5,6,7,8,9]"},
        {" 2 - 4 ", "[1,2,3]"},
        {"1,,2", "[0,1]"},
        {"1, ,2", "[0,1]"},
        {"", "none"},
        {",", "none"},
        {"   ", "none"},
        {"0", "none"},
        {"11", "none"},
        {"5-3", "none"},
        {"0-3", "none"},
        {"3-11", "none"},
        {"x", "none"},
        {"x-3", "[0,1,2]"},
        {"2-x", "[1,2,3,4,5,6,7,8,9]"},
        {"1-3-5", "[0,1,2]"},
        {"+2", "[1]"},
        {"1\n", "none"},
        {"\t4\t", "[3]"},
        {"2.0", "none"},
        {"99999999999999999999", "none"},
        {"1-99999999999999999999", "[0,1,2,3,4,5,6,7,8,9]"},
        {"\u00a05", "[4]"},
        {"1, 2, 11", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(parsePages(QString::fromUtf8(c.text), 10)), c.expected) << "text: '" << c.text << "'";
    }
}

TEST(ParsePages, EmptyDocumentRefusesEverything) {
    // With no pages even the open range "-" has nothing to cover. The result must be no value at
    // all; an empty list would fail this check.
    for (const char* t : {"1", "-", "1-", "-1", "", "0"}) {
        EXPECT_FALSE(parsePages(QString::fromUtf8(t), 0)) << t;
    }
}

TEST(ReplyValues, NumAndStr) {
    struct Case {
        Json value;
        bool absent;
        double num;
        const char* str;
    };
    // Numbers in strings are read strictly: a space on either side gives 0, while a sign or an
    // exponent is accepted. Booleans count as 1 and 0. The text reading takes strings only, so the
    // number 5 reads as "".
    const Case cases[] = {
        {Json("12.5"), false, 12.5, "12.5"},
        {Json(" 12"), false, 0, " 12"},
        {Json("12 "), false, 0, "12 "},
        {Json(true), false, 1, ""},
        {Json(false), false, 0, ""},
        {Json(), true, 0, ""},
        {Json(5), false, 5, ""},
        {Json(7.25), false, 7.25, ""},
        {Json("+3"), false, 3, "+3"},
        {Json("1e3"), false, 1000, "1e3"},
        {Json("x1"), false, 0, "x1"},
        {Json::array({1}), false, 0, ""},
        {Json(nullptr), false, 0, ""},
        {Json(""), false, 0, ""},
        {Json("-2.5"), false, -2.5, "-2.5"},
    };
    for (const auto& c : cases) {
        // A null pointer stands for a member that is missing from the reply, which is a separate
        // case from a member holding JSON null.
        const Json* v = c.absent ? nullptr : &c.value;
        EXPECT_DOUBLE_EQ(num(v), c.num) << c.value.dump();
        EXPECT_EQ(str(v).toStdString(), c.str) << c.value.dump();
    }
}

// Qt switches LC_NUMERIC to the user's locale; a comma-decimal locale must not change the reading.
TEST(ReplyValues, NumIgnoresTheProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The returned pointer may refer to storage that the next setlocale call overwrites, so the
    // name is copied before the locale changes.
    std::string saved = old ? old : "C";
    // A failed setlocale returns null and leaves the locale as it was, so the skip has nothing to
    // restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    EXPECT_DOUBLE_EQ(num(Json("12.5")), 12.5);
    // A reading that followed the locale would take the comma as the decimal point and give 12.5
    // here.
    EXPECT_DOUBLE_EQ(num(Json("12,5")), 0);
    // The locale belongs to the whole process. The checks above are EXPECTs, so a failure still
    // reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ReplyValues, ByteString) {
    EXPECT_EQ(byteString(0), "Zero KB");
    EXPECT_EQ(byteString(512), "512 bytes");
    EXPECT_EQ(byteString(1), "1 byte");
    // 12345 comes to 12 whether divided by 1000 or by 1024, so this line does not pin down the
    // unit.
    EXPECT_EQ(byteString(12345), "12 KB");
    EXPECT_EQ(byteString(std::nan("")), "Zero KB");
    EXPECT_EQ(byteString(1e30), "Zero KB");
    EXPECT_TRUE(byteString(1400000).endsWith(" MB"));
}

TEST(Colours, HexReadingAndWriting) {
    const QColor orange(0xFF, 0x88, 0x00);
    for (const char* t : {"#ff8800", "FF8800", " #FF8800 "}) {
        auto c = colorFromHex(QString::fromLatin1(t));
        ASSERT_TRUE(c) << t;
        EXPECT_EQ(c->rgb(), orange.rgb()) << t;
    }
    // A sign and five digits: the integer's low 24 bits.
    EXPECT_EQ(colorFromHex(QStringLiteral("-00001"))->rgb(), QColor(Qt::white).rgb());
    // The sign takes one of the six places, leaving five digits: 0xFF880 is 0x0FF880, hence the
    // channels 0F, F8 and 80.
    EXPECT_EQ(colorFromHex(QStringLiteral("#+FF880"))->rgb(), QColor(0x0F, 0xF8, 0x80).rgb());
    // Six characters are not enough by themselves: "0x1234" and "+-1234" have that length and are
    // still refused.
    for (const char* t : {"#FFF", "#FF88001", "#GG0000", "", "#", "12345\n", "red", "0x1234", "+-1234", "-"}) {
        EXPECT_FALSE(colorFromHex(QString::fromLatin1(t))) << t;
    }
    EXPECT_FALSE(colorFromHex(std::nullopt));
    EXPECT_EQ(hexOf(orange), "#FF8800");
    EXPECT_EQ(hexOf(QColor::fromRgbF(0.5f, 0, 1)).left(3), "#80");  // 127.5 rounds up
    // Transparent is black with zero alpha, and the written form has no place for alpha.
    EXPECT_EQ(hexOf(QColor(Qt::transparent)), "#000000");
    // Every 8-bit channel value survives the round trip.
    for (int v = 0; v < 256; ++v) {
        // The channels differ so that a swapped pair shows up: 200 gives "#C83764", from 200, 55
        // and 100.
        const QString h = QString::asprintf("#%02X%02X%02X", v, 255 - v, v / 2);
        EXPECT_EQ(hexOf(*colorFromHex(h)), h);
    }
}

TEST(Geometry, RectFromAnyAndBox) {
    Json plain = Json::array({10, 20, 110, 70});
    auto r = PdfRect::fromAny(&plain);
    ASSERT_TRUE(r);
    // The array holds two corners, the rectangle an origin and a size: 110 - 10 = 100 wide, 70 -
    // 20 = 50 high.
    EXPECT_EQ(*r, (PdfRect{10, 20, 100, 50}));
    Json neg = Json::array({110, 20, 10, 70});
    auto n = PdfRect::fromAny(&neg);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->x, 110);
    // Corners in reverse order are kept as given, with a negative width; only box() puts them in
    // order.
    EXPECT_EQ(n->width, -100);
    EXPECT_EQ(n->box(), Json::array({10.0, 20.0, 110.0, 70.0}));  // smaller coordinate first
    for (const Json& bad : {Json::array({10, 20, 110}), Json::array({10, "20", 110, 70}),
                            Json::array({10, nullptr, 110, 70}), Json("x"), Json::object()}) {
        // A numeric string is refused as a coordinate, although num() would read it.
        EXPECT_FALSE(PdfRect::fromAny(&bad)) << bad.dump();
    }
    Json withBool = Json::array({true, 0, 2, 3});
    EXPECT_EQ(PdfRect::fromAny(&withBool)->x, 1);
    EXPECT_FALSE(PdfRect::fromAny(nullptr));
    EXPECT_FALSE(PdfRect::fromBox({1, 2, 3}));
    // Values past the fourth are ignored; the size is 3 - 1 by 4 - 2.
    EXPECT_EQ(*PdfRect::fromBox({1, 2, 3, 4, 99}), (PdfRect{1, 2, 2, 2}));
    EXPECT_EQ((PdfRect{0, 0, 10, 20}).center(), (PdfPoint{5, 10}));
    EXPECT_EQ((PdfPoint{1.5, 2}).pair(), Json::array({1.5, 2.0}));
}

TEST(Geometry, UnionKeepsEmptyRectsAndStartsFromNull) {
    // The null rectangle adds nothing, so a union can start from it. The empty one at 10,10 still
    // counts as a point and stretches the result from 10 to 30 on both axes.
    PdfRect u = PdfRect::null().united({10, 10, 0, 0}).united({20, 20, 10, 10});
    EXPECT_EQ(u, (PdfRect{10, 10, 20, 20}));
    EXPECT_TRUE(PdfRect::null().isNull());
    EXPECT_TRUE(PdfRect::null().united(PdfRect::null()).isNull());
}

TEST(Fonts, FamilyNameOfPdfFontNames) {
    const QStringList fams = families();
    ASSERT_FALSE(fams.isEmpty());
    // A name no font has keeps its cleaned form.
    EXPECT_EQ(familyName("XYZ+QqzzNoSuchFontMT"), "QqzzNoSuchFont");
    EXPECT_EQ(familyName("Qqzz,Bold"), "Qqzz");
    EXPECT_EQ(familyName("QqzzTimesPS-Italic"), "QqzzTimes");
    EXPECT_EQ(familyName("QqzzPSMT"), "Qqzz");
    // The made-up names above work on any machine, but matching a real family needs that font
    // installed.
    if (fams.contains("DejaVu Sans")) {
        EXPECT_EQ(familyName("ABCDEF+DejaVuSans-Bold"), "DejaVu Sans");
        // Not a font name and not a family: spaced "Deja Vu Sans" is no family either.
        EXPECT_EQ(familyName("XYZ+DejaVuSansMT"), "DejaVuSans");
    }
}

TEST(Symbols, UnknownNameGivesAnEmptySixteenPointIcon) {
    QIcon i = symbol("no.such.symbol", "x");
    EXPECT_FALSE(i.isNull());
    // value(0) gives an invalid size when the list is empty, so that case fails the check instead
    // of reading past the end.
    EXPECT_EQ(i.availableSizes().value(0), QSize(16, 16));
    EXPECT_EQ(visiblePixels(i, 16), 0);
}

TEST(Symbols, EveryBundledNameDrawsInThePalettesTextColour) {
    QFile list(":/symbols/names.txt");
    symbol("doc");  // loads the resources
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    int names = 0;
    const QPalette original = QGuiApplication::palette();
    for (const QByteArray& line : list.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() != 2 || parts[0].startsWith('#')) continue;
        ++names;
        const QString name = QString::fromLatin1(parts[0]);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QFile::exists(":/symbols/" + name + ".svg"));
        // The bound grows with the size: more than 8 visible pixels at 16, more than 16 at 32.
        for (int size : {16, 22, 32}) EXPECT_GT(visiblePixels(symbol(name, name), size), size / 2);
    }
    EXPECT_GT(names, 0);

    // On a dark theme the same symbols are drawn light.
    QPalette dark = original;
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QGuiApplication::setPalette(dark);
    QImage img = symbol("folder").pixmap(32, 32).toImage();
    // The palette is shared by the whole application, so it goes back as soon as the picture is
    // drawn, before any check.
    QGuiApplication::setPalette(original);
    int light = 0, darkInk = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QRgb p = img.pixel(x, y);
            // Half-covered edge pixels are left out; only nearly solid ones are sorted into light
            // and dark.
            if (qAlpha(p) < 200) continue;
            (qGray(p) > 160 ? light : darkInk)++;
        }
    EXPECT_GT(light, 20);
    EXPECT_EQ(darkInk, 0);
}

TEST(Symbols, ANameWithoutABundledImageComesFromTheDesktopTheme) {
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    QDir root(themes.path());
    ASSERT_TRUE(root.mkpath("probe/scalable/actions"));
    QFile index(root.filePath("probe/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(
        "[Icon Theme]\nName=probe\nDirectories=scalable/actions\n\n[scalable/actions]\nSize=16\nMinSize=8\n"
        "MaxSize=512\nType=Scalable\n");
    // Closing writes the buffered text to disk, where the theme lookup will read it.
    index.close();
    QFile svg(root.filePath("probe/scalable/actions/probe-only-icon.svg"));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#00f"/></svg>)");
    svg.close();
    // Search paths and theme name are global to the process, so both are saved here and put back
    // after drawing.
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("probe");
    // Theme icons are looked up again when the theme changes, so draw it before restoring.
    QImage img = symbol("probe-only-icon", "Probe").pixmap(16, 16).toImage();
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
    // The fatal check waits until the theme is restored; returning earlier would leave later tests
    // with the probe theme.
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(QColor(img.pixel(8, 8)), QColor(0, 0, 255));
}
