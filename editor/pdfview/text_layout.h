// The text of one page as the reader sees it: characters in reading order with their boxes in the
// page's display space (points, y down, after /Rotate and the crop box), grouped into lines. Used
// for drag selection, search and copying; built from MuPDF's structured text.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <utility>
#include <vector>

#include "pdfcore/mupdf.h"

namespace orvik {

struct TextChar {
    char32_t c = 0;
    QRectF box;  // display space
    int line = 0;
};

struct TextLine {
    int first = 0;  // index of the first character
    int count = 0;
    QRectF box;         // display space
    QPointF dir{1, 0};  // writing direction in display space
    int block = 0;      // the text block (paragraph or column piece) the line belongs to
};

class TextLayout {
public:
    // Reads a structured-text page (owned by the caller).
    static TextLayout fromStext(fz_stext_page* page);

    const std::vector<TextChar>& chars() const { return chars_; }
    const std::vector<TextLine>& lines() const { return lines_; }

    // The caret position (0...chars().size()) nearest to a display-space point: the line that
    // contains the point or else the nearest line, then the gap between characters nearest along
    // the writing direction.
    int caretAt(QPointF p) const;
    // The characters [from, to) as text; lines are separated by a line break.
    QString text(int from, int to) const;
    // One box per line touched by [from, to), in line order, display space.
    std::vector<QRectF> lineBoxes(int from, int to) const;
    // Every occurrence of `needle`, ignoring case and diacritics, as [from, to) ranges in order.
    // Lines are joined by a space, so a phrase broken across lines is found too.
    std::vector<std::pair<int, int>> find(const QString& needle) const;

    // The page's text as find compares it: lines joined by a space, folded.
    const QString& foldedText() const { return folded_; }

    // Case- and diacritic-insensitive form of a text (what find compares).
    static QString fold(const QString& s);

private:
    std::vector<TextChar> chars_;
    std::vector<TextLine> lines_;
    QString folded_;                 // the searchable text
    std::vector<int> foldedToChar_;  // folded index -> character index (-1 for the line joints)
};

}  // namespace orvik
