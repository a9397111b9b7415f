// The text styles the in-place editor works with: the inspector's text settings as a whole style
// (what new text gets) or as the entries that differ from a paragraph record (what an edit of that
// paragraph changes), and how a paragraph's record turns into the editor's font, alignment and
// frame. No state; GUI thread (fonts).
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

#include "base/json.h"

namespace orvik {

class Inspector;

// {"font", "size", "color", "bold", "italic", "align"} from the inspector, all six always.
Json textStyle(const Inspector& in);
// Only the inspector's text settings that differ from the paragraph record: the family as text
// against the record's font name cleaned to a family, the size beyond 0.05 points, the colour as
// text (a record without one counts as "#000000"), bold and italic as Booleans (absent counts as
// false), the alignment name as text.
Json changedStyle(const Inspector& in, const Json& paragraph);

// The editor's alignment for an alignment name: "right", "center" and "justify" as named; any
// other name follows the writing direction (right for right-to-left text, else left).
Qt::Alignment editorAlignment(const QString& name, bool rtl);

// What a PDF font name says about the face it stands for, with a subset prefix ("ABCDEF+")
// ignored: the desktop family to ask the font configuration for (a family name it knows, such as
// "Times" for NimbusRomNo9L or "Palatino" for URWPalladioL, or a generic "serif", "sans-serif" or
// "monospace" for TeX's CMR10 and LMRoman10), the class to fall back on when it has no such family,
// and the weight and slant the name's style part gives ("Bold", "Medi", "Ital", "Oblique", CMBX,
// CMTI...). A name it cannot place gives its cleaned family and no class.
struct FontGuess {
    QString family;
    QFont::StyleHint hint = QFont::AnyStyle;
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
};
FontGuess guessFont(const QString& pdfFontName);

// The font a paragraph record asks for at its own size in points: the installed family of its
// font name, else the closest desktop family of the same class (serif, sans, mono) with the
// weight and slant its name gives; bold when "bold" is true and italic when "italic" is.
QFont paragraphFont(const Json& paragraph);

// The editor's frame in view coordinates (y down) for the rectangle it covers: at least 60 wide
// and one line high, hanging from the rectangle's top-left corner, grown by 4 on every side.
QRectF editorFrame(const QRectF& viewRect, double lineHeight);

}  // namespace orvik
