/*
 * Turns a paragraph record and a PDF font name into Qt values, and the inspector's settings back
 * into record entries. paragraphFont tries the installed families first and takes family, weight
 * and slant from guessFont, whose class hint backs up a family that is not installed. changedStyle
 * reads the same record keys in the other direction, so a key added to one usually concerns the
 * other. Nothing is kept between calls, though paragraphFont's result depends on the fonts
 * installed.
 */
#include "overlay/text_style.h"

#include <QFontDatabase>
#include <cmath>

#include "base/values.h"
#include "model/inspector.h"
#include "pdfcore/font_names.h"

namespace orvik {
namespace {

// A missing key and a value of another type, such as 1 or "true", both count as false; the type
// test has to come first because get<bool> throws on a non-boolean.
bool isTrue(const Json& record, const char* key) {
    const Json* v = member(record, key);
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

FontGuess guessFont(const QString& pdfFontName) {
    const pdfcore::FontClass c = pdfcore::classifyFontName(pdfFontName.toStdString());
    FontGuess g;
    g.family = QString::fromStdString(c.family);
    switch (c.kind) {
        case pdfcore::FontKind::serif:
            g.hint = QFont::Serif;
            break;
        case pdfcore::FontKind::sans:
            g.hint = QFont::SansSerif;
            break;
        case pdfcore::FontKind::mono:
            g.hint = QFont::Monospace;
            break;
        case pdfcore::FontKind::unknown:
            break;
    }
    // The cast converts nothing, so the weight must already be on QFont's scale, where Normal is
    // 400 and Bold is 700.
    g.weight = QFont::Weight(c.weight);
    g.italic = c.italic;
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
    // With 12 in the inspector, a record size of 11.96 differs by 0.04 and sends nothing, while
    // 11.9 differs by 0.1 and sends 12.
    if (std::abs(in.fontSize() - num(member(paragraph, "size"))) > 0.05) s["size"] = in.fontSize();
    QString color = str(member(paragraph, "color"));
    if (color.isEmpty()) color = QStringLiteral("#000000");
    const QString hex = Inspector::hex(in.textColor());
    // Compared character by character, so a record colour counts as unchanged only when spelled
    // exactly as Inspector::hex spells it, letter case included.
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
    // The uncleaned name goes first, since cleaning could lose part of a family installed under
    // exactly that name. When all three branches fail, the system's general font stays.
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
    // A zero, negative or NaN size fails the first test and infinity the second; the font then
    // keeps its default size.
    if (size > 0 && std::isfinite(size)) font.setPointSizeF(size);
    // bold() is already true for heavier weights, so a name that gave 900 keeps it instead of
    // dropping to 700.
    if (isTrue(paragraph, "bold") && !font.bold()) font.setBold(true);
    return font;
}

// A 40 by 10 rectangle at (100, 50) with a line height of 14 is widened to 60 by 14, then grown to
// 68 by 22 at (96, 46).
QRectF editorFrame(const QRectF& viewRect, double lineHeight) {
    const QRectF v = viewRect.normalized();
    const double width = std::max(v.width(), 60.0);
    const double height = std::max(v.height(), lineHeight);
    return QRectF(v.left(), v.top(), width, height).adjusted(-4, -4, 4, 4);
}

}  // namespace orvik
