#include "overlay/text_style.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <cmath>

#include "base/values.h"
#include "model/inspector.h"

namespace orvik {
namespace {

bool isTrue(const Json& record, const char* key) {
    const Json* v = member(record, key);
    return v && v->is_boolean() && v->get<bool>();
}

const char* genericFamily(QFont::StyleHint hint) {
    switch (hint) {
        case QFont::Serif:
            return "serif";
        case QFont::SansSerif:
            return "sans-serif";
        case QFont::Monospace:
            return "monospace";
        default:
            return "";
    }
}

// Font names of PDF producers and TeX, and the family the desktop knows them by (the font
// configuration maps "Times", "Helvetica", "Courier", "Palatino" and the like to the metric
// clones it has). Longer prefixes first.
struct KnownFamily {
    const char* prefix;
    const char* desktop;
    QFont::StyleHint hint;
};
const KnownFamily kKnownFamilies[] = {
    {"timesnewroman", "Times", QFont::Serif},
    {"times", "Times", QFont::Serif},
    {"nimbusromno9l", "Times", QFont::Serif},
    {"nimbusroman", "Times", QFont::Serif},
    {"texgyretermes", "Times", QFont::Serif},
    {"helvetica", "Helvetica", QFont::SansSerif},
    {"arial", "Arial", QFont::SansSerif},
    {"nimbussanl", "Helvetica", QFont::SansSerif},
    {"nimbussans", "Helvetica", QFont::SansSerif},
    {"texgyreheros", "Helvetica", QFont::SansSerif},
    {"couriernew", "Courier", QFont::Monospace},
    {"courier", "Courier", QFont::Monospace},
    {"nimbusmonl", "Courier", QFont::Monospace},
    {"nimbusmono", "Courier", QFont::Monospace},
    {"texgyrecursor", "Courier", QFont::Monospace},
    {"urwpalladiol", "Palatino", QFont::Serif},
    {"palatino", "Palatino", QFont::Serif},
    {"texgyrepagella", "Palatino", QFont::Serif},
    {"urwbookmanl", "Bookman", QFont::Serif},
    {"bookman", "Bookman", QFont::Serif},
    {"texgyrebonum", "Bookman", QFont::Serif},
    {"centuryschl", "New Century Schoolbook", QFont::Serif},
    {"newcenturyschlbk", "New Century Schoolbook", QFont::Serif},
    {"texgyreschola", "New Century Schoolbook", QFont::Serif},
    {"lmroman", "Latin Modern Roman", QFont::Serif},
    {"lmsans", "Latin Modern Sans", QFont::SansSerif},
    {"lmmono", "Latin Modern Mono", QFont::Monospace},
    {"lmtypewriter", "Latin Modern Mono", QFont::Monospace},
    {"georgia", "Georgia", QFont::Serif},
    {"cambria", "Cambria", QFont::Serif},
    {"garamond", "Garamond", QFont::Serif},
    {"verdana", "Verdana", QFont::SansSerif},
    {"calibri", "Calibri", QFont::SansSerif},
    {"tahoma", "Tahoma", QFont::SansSerif},
    {"consolas", "Consolas", QFont::Monospace},
};

// The weight and slant a style part gives ("Bold", "BoldItalic", "Medi", "ReguItal", "Oblique").
void readStyle(const QString& style, FontGuess& g) {
    const QString s = style.toLower().trimmed();
    if (s.contains(u"extrabold") || s.contains(u"ultrabold"))
        g.weight = QFont::ExtraBold;
    else if (s.contains(u"semibold") || s.contains(u"demibold") || s.contains(u"demi"))
        g.weight = QFont::DemiBold;
    else if (s.contains(u"black") || s.contains(u"heavy"))
        g.weight = QFont::Black;
    else if (s.contains(u"bold") || s.endsWith(u"bd") || (s.startsWith(u"medi") && !s.startsWith(u"medium")))
        g.weight = QFont::Bold;  // "Medi" is the bold of the URW Type 1 fonts
    else if (s.contains(u"medium"))
        g.weight = QFont::Medium;
    else if (s.contains(u"light"))
        g.weight = QFont::Light;
    static const QRegularExpression slanted(QStringLiteral("ital|obli|slant|kursiv|it$"));
    if (slanted.match(s).hasMatch()) g.italic = true;
}

// TeX's Computer Modern (CMR10, CMBX12, CMSSI10, CMTT10) and EC (SFRM1000, SFBX1200) names carry
// the face in their letters.
bool readTeXName(const QString& family, FontGuess& g) {
    static const QRegularExpression tex(QStringLiteral("^(CM|SF)([A-Z]+?)(\\d*)$"));
    const QRegularExpressionMatch m = tex.match(family);
    if (!m.hasMatch()) return false;
    const bool ec = m.captured(1) == QLatin1String("SF");
    const QString code = m.captured(2);
    const bool sans =
        code.startsWith(QLatin1String("SS")) || (ec && (code == QLatin1String("SX") || code == QLatin1String("SI")));
    g.hint = code.contains(QLatin1String("TT")) ? QFont::Monospace : sans ? QFont::SansSerif : QFont::Serif;
    const bool bold = code.contains(QLatin1String("BX")) || code == QLatin1String("B") ||
                      code == QLatin1String("MIB") || code == QLatin1String("BSY") ||
                      (ec && (code == QLatin1String("SX") || code == QLatin1String("BI")));
    const bool italic =
        code.contains(QLatin1String("TI")) || code.contains(QLatin1String("SL")) ||
        code.startsWith(QLatin1String("MI")) || code == QLatin1String("ITT") || code == QLatin1String("U") ||
        code == QLatin1String("SSI") ||
        (ec && (code == QLatin1String("SI") || code == QLatin1String("BI") || code == QLatin1String("IT")));
    if (bold) g.weight = QFont::Bold;
    g.italic = italic;
    g.family = QLatin1String(genericFamily(g.hint));
    return true;
}

}  // namespace

FontGuess guessFont(const QString& pdfFontName) {
    FontGuess g;
    static const QRegularExpression subset(QStringLiteral("^[A-Z]{6}\\+"));
    QString name = pdfFontName.trimmed();
    name.remove(subset);
    if (name.isEmpty()) return g;
    QString family = name, style;
    if (const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[-,]"))); cut >= 0) {
        family = name.left(cut);
        style = name.mid(cut + 1);
    }
    if (readTeXName(family, g)) return g;
    QString key = family.toLower();
    key.remove(u' ');
    for (const KnownFamily& k : kKnownFamilies) {
        const QLatin1String prefix(k.prefix);
        if (!key.startsWith(prefix)) continue;
        g.family = QLatin1String(k.desktop);
        g.hint = k.hint;
        // What follows the family in the name is style too ("TimesNewRomanPS-BoldMT", "ArialBold",
        // "LMRomanSlant10").
        readStyle(key.mid(prefix.size()) + u' ' + style, g);
        return g;
    }
    // Unknown: its own family, in the class its name suggests.
    for (const char* suffix : {"PSMT", "MT", "PS"})
        if (family.endsWith(QLatin1String(suffix))) {
            family.chop(qsizetype(strlen(suffix)));
            break;
        }
    g.family = family;
    const QString lower = name.toLower();
    if (lower.contains(u"mono") || lower.contains(u"typewriter") || lower.contains(u"code"))
        g.hint = QFont::Monospace;
    else if (lower.contains(u"sans") || lower.contains(u"gothic") || lower.contains(u"grotesk"))
        g.hint = QFont::SansSerif;
    else if (lower.contains(u"serif") || lower.contains(u"roman"))
        g.hint = QFont::Serif;
    readStyle(style, g);
    return g;
}

Json textStyle(const Inspector& in) {
    return {{"font", in.fontFamily().toStdString()},
            {"size", in.fontSize()},
            {"color", Inspector::hex(in.textColor()).toStdString()},
            {"bold", in.bold()},
            {"italic", in.italic()},
            {"align", in.align().toStdString()}};
}

Json changedStyle(const Inspector& in, const Json& paragraph) {
    Json s = Json::object();
    if (in.fontFamily() != familyName(str(member(paragraph, "font")))) s["font"] = in.fontFamily().toStdString();
    if (std::abs(in.fontSize() - num(member(paragraph, "size"))) > 0.05) s["size"] = in.fontSize();
    QString color = str(member(paragraph, "color"));
    if (color.isEmpty()) color = QStringLiteral("#000000");
    const QString hex = Inspector::hex(in.textColor());
    if (hex != color) s["color"] = hex.toStdString();
    if (in.bold() != isTrue(paragraph, "bold")) s["bold"] = in.bold();
    if (in.italic() != isTrue(paragraph, "italic")) s["italic"] = in.italic();
    if (in.align() != str(member(paragraph, "align"))) s["align"] = in.align().toStdString();
    return s;
}

Qt::Alignment editorAlignment(const QString& name, bool rtl) {
    if (name == QLatin1String("right")) return Qt::AlignRight;
    if (name == QLatin1String("center")) return Qt::AlignHCenter;
    if (name == QLatin1String("justify")) return Qt::AlignJustify;
    return rtl ? Qt::AlignRight : Qt::AlignLeft;
}

QFont paragraphFont(const Json& paragraph) {
    const double size = num(member(paragraph, "size"));
    const QString name = str(member(paragraph, "font"));
    const FontGuess guess = guessFont(name);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (!name.isEmpty() && QFontDatabase::hasFamily(name)) {
        font = QFont(name);
    } else if (const QString family = familyName(name); !family.isEmpty() && QFontDatabase::hasFamily(family)) {
        font = QFont(family);
    } else if (!guess.family.isEmpty()) {
        // Not installed under its name: the font configuration's stand-in for that family, or the
        // closest face of the same class.
        font = QFont(guess.family);
        font.setStyleHint(guess.hint);
    }
    if (guess.weight != QFont::Normal) font.setWeight(guess.weight);
    if (guess.italic || isTrue(paragraph, "italic")) font.setItalic(true);
    if (size > 0 && std::isfinite(size)) font.setPointSizeF(size);
    if (isTrue(paragraph, "bold") && !font.bold()) font.setBold(true);
    return font;
}

QRectF editorFrame(const QRectF& viewRect, double lineHeight) {
    const QRectF v = viewRect.normalized();
    const double width = std::max(v.width(), 60.0);
    const double height = std::max(v.height(), lineHeight);
    return QRectF(v.left(), v.top(), width, height).adjusted(-4, -4, 4, 4);
}

}  // namespace orvik
