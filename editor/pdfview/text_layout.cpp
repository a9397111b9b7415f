/*
 * Flattens MuPDF's structured text into one run of characters grouped into lines, then answers
 * caret, copy and search queries on it. fromStext() fills the layout once and the queries only
 * read it. Character indices tie them together: caretAt() turns a point into one, find() returns
 * ranges of them, and text() and lineBoxes() turn a range into a string or boxes. Searching runs
 * on a separate folded string, whose parallel index table leads each match back to its characters.
 */
#include "pdfview/text_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvik {
namespace {

// Normalising keeps left <= right and top <= bottom, which distanceTo() relies on.
QRectF toQRect(fz_rect r) {
    return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)).normalized();
}

// Zero inside or on the edge. For a box from (0, 0) to (10, 10), the point (13, 14) is 3 and 4
// away along the axes, so 5 in all.
double distanceTo(const QRectF& r, QPointF p) {
    double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return std::hypot(dx, dy);
}

// Whether p lies within the line's row: between the box's edges across the writing direction.
bool inRow(const TextLine& line, QPointF p) {
    // The writing direction turned by 90 degrees: for dir (1, 0) this is (0, 1), so the test
    // compares y alone. Other directions can flip the sign, hence the minimum and maximum over the
    // corners.
    const QPointF n(-line.dir.y(), line.dir.x());
    auto across = [&](QPointF q) { return q.x() * n.x() + q.y() * n.y(); };
    const QRectF& b = line.box;
    const double corners[] = {across(b.topLeft()), across(b.topRight()), across(b.bottomLeft()),
                              across(b.bottomRight())};
    const double v = across(p);
    return v >= *std::min_element(std::begin(corners), std::end(corners)) &&
           v <= *std::max_element(std::begin(corners), std::end(corners));
}

}  // namespace

// Decomposing must come first: a precomposed "é" holds no separate mark to drop until it is split
// into "e" and its accent.
QString TextLayout::fold(const QString& s) {
    QString decomposed = s.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar ch : decomposed)
        if (!ch.isMark()) out.append(ch);
    return out.toCaseFolded();
}

TextLayout TextLayout::fromStext(fz_stext_page* page) {
    TextLayout t;
    if (!page) return t;
    int block = 0;
    for (fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        ++block;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            TextLine line;
            line.block = block;
            line.first = int(t.chars_.size());
            line.dir = QPointF(l->dir.x, l->dir.y);
            QRectF box;
            for (fz_stext_char* c = l->first_char; c; c = c->next) {
                TextChar tc;
                tc.c = char32_t(c->c);
                tc.box = toQRect(fz_rect_from_quad(c->quad));
                // The index this line gets when it is pushed below. It stays right because a line
                // without characters is never pushed.
                tc.line = int(t.lines_.size());
                box = box.isNull() ? tc.box : box.united(tc.box);
                t.chars_.push_back(tc);
            }
            line.count = int(t.chars_.size()) - line.first;
            if (line.count == 0) continue;
            line.box = box;
            t.lines_.push_back(line);
        }
    }
    // folded_ and foldedToChar_ must grow in step, one entry per QChar. Lines "ab" and "cd" give
    // "ab cd" with the table 0, 1, -1, 2, 3.
    for (size_t li = 0; li < t.lines_.size(); ++li) {
        if (li > 0) {
            t.folded_.append(QLatin1Char(' '));
            t.foldedToChar_.push_back(-1);
        }
        const TextLine& line = t.lines_[li];
        for (int i = line.first; i < line.first + line.count; ++i) {
            char32_t cp = t.chars_[size_t(i)].c;
            if (cp < 0x80) {
                // ASCII folds to itself in lower case; the general path below costs two allocations
                // a character, most of a long document's search.
                t.folded_.append(QLatin1Char(char(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp)));
                t.foldedToChar_.push_back(i);
                continue;
            }
            QString f = fold(QString::fromUcs4(&cp, 1));
            // One character may fold to several, which then share its index, or to none, which
            // leaves it out of the search.
            for (QChar ch : f) {
                t.folded_.append(ch);
                t.foldedToChar_.push_back(i);
            }
        }
    }
    return t;
}

int TextLayout::caretAt(QPointF p) const {
    if (lines_.empty()) return 0;
    const TextLine* best = nullptr;
    double bestDistance = std::numeric_limits<double>::max();
    for (const TextLine& line : lines_) {
        double d = distanceTo(line.box, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = &line;
        }
    }
    // Past the end of a short line, a longer neighbour of the same paragraph can lie nearer; the
    // line whose row holds the point is the one pointed at.
    const TextLine* row = nullptr;
    double rowDistance = std::numeric_limits<double>::max();
    for (const TextLine& line : lines_) {
        // Staying in the nearest line's block keeps a neighbouring column at the same height from
        // taking the point.
        if (line.block != best->block || !inRow(line, p)) continue;
        const double d = distanceTo(line.box, p);
        if (d < rowDistance) {
            rowDistance = d;
            row = &line;
        }
    }
    if (row) best = row;
    // Along the line's writing direction, the caret goes before the first character whose middle
    // lies past the point.
    auto along = [&](QPointF q) { return q.x() * best->dir.x() + q.y() * best->dir.y(); };
    double target = along(p);
    for (int i = best->first; i < best->first + best->count; ++i)
        if (along(chars_[size_t(i)].box.center()) > target) return i;
    // Past the last middle, the caret is also the index where the next line starts, as lines are
    // contiguous.
    return best->first + best->count;
}

QString TextLayout::text(int from, int to) const {
    from = std::clamp(from, 0, int(chars_.size()));
    // Clamped after from, so the bounds are ordered and a reversed range comes out empty.
    to = std::clamp(to, from, int(chars_.size()));
    QString out;
    for (int i = from; i < to; ++i) {
        if (i > from && chars_[size_t(i)].line != chars_[size_t(i - 1)].line) out.append(QLatin1Char('\n'));
        char32_t cp = chars_[size_t(i)].c;
        out.append(QString::fromUcs4(&cp, 1));
    }
    return out;
}

std::vector<QRectF> TextLayout::lineBoxes(int from, int to) const {
    from = std::clamp(from, 0, int(chars_.size()));
    to = std::clamp(to, from, int(chars_.size()));
    std::vector<QRectF> out;
    int current = -1;
    for (int i = from; i < to; ++i) {
        const TextChar& c = chars_[size_t(i)];
        if (c.line != current) {
            out.push_back(c.box);
            current = c.line;
        } else {
            out.back() = out.back().united(c.box);
        }
    }
    return out;
}

std::vector<std::pair<int, int>> TextLayout::find(const QString& needle) const {
    std::vector<std::pair<int, int>> hits;
    QString n = fold(needle);
    // A needle of nothing but marks folds to empty too; the loop below would then never advance.
    if (n.isEmpty()) return hits;
    qsizetype at = 0;
    while ((at = folded_.indexOf(n, at)) >= 0) {
        qsizetype end = at + n.size() - 1;
        int first = foldedToChar_[size_t(at)];
        int last = foldedToChar_[size_t(end)];
        // A match starting or ending on a line joint is trimmed to the characters it covers.
        for (qsizetype k = at; first < 0 && k <= end; ++k) first = foldedToChar_[size_t(k)];
        for (qsizetype k = end; last < 0 && k >= at; --k) last = foldedToChar_[size_t(k)];
        // A match made only of a line joint keeps -1 and is dropped. In "ab cd", "b c" gives [1,
        // 3) and " c" gives [2, 3).
        if (first >= 0 && last >= first) hits.emplace_back(first, last + 1);
        // Resuming after the match keeps the matched stretches apart: "aa" in "aaa" is found once.
        at = end + 1;
    }
    return hits;
}

}  // namespace orvik
