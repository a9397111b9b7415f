// Drawing the overlay: the marks of the current mode on each visible page, the hover, the
// selection with its handles and the live preview of a gesture.
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "pdfview/editor_pdf_view.h"

namespace orvik {

namespace {

// Paints the overlay in layers. paintEvent first brings the page data up to date, then has
// drawMarks paint the marks of the visible pages into the image marks_, which is reused until
// something in its MarksKey changes. Hover, selection, handles and gesture preview are painted
// over that image on each paint, so a drag repaints without walking the records again. The preview
// is worked out from drag_ and penPoints_, which the gesture code fills, and resizable and movable
// are the rules that painting and gestures share.
const QColor kBlue(0, 122, 255);
const QColor kOrange(255, 149, 0);
const QColor kTeal(48, 176, 199);

QColor alpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}

enum class Line { solid, dashed };

// Qt counts dash lengths in pen widths, so the lengths are divided by the width: at 0.75 the
// pattern is 4 and 2.67 widths, which is 3 and 2 units on screen. A dashed pen therefore needs a
// width above zero. The flat cap keeps the dashes from growing into the gaps.
QPen pen(const QColor& c, double width, Line line) {
    QPen p(c, width);
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    if (line == Line::dashed) p.setDashPattern({3 / width, 2 / width});  // 3 points on, 2 off
    return p;
}

std::optional<PdfRect> recordRect(const Json& record, const char* key) {
    return PdfRect::fromAny(member(record, key));
}

// Type is checked before the read, because get<bool> throws on a value that is not a boolean. A
// missing key, a number or a string counts as false.
bool isTrue(const Json* v) {
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

// Decides whether handles are painted and whether a press can grab one. A single text object makes
// a whole object selection fixed, and links and form fields fall to the default and can be
// resized.
bool Overlay::resizable(const Selection& s) {
    switch (s.kind) {
        case Selection::Kind::paragraph:
            return false;
        case Selection::Kind::objects:
            for (const Json& o : s.items)
                if (str(member(o, "kind")) == QLatin1String("text")) return false;
            return true;
        case Selection::Kind::annot: {
            static const QStringList fixed{"Highlight", "Underline", "StrikeOut", "Squiggly", "Text", "FileAttachment"};
            return !fixed.contains(str(member(s.data(), "type")));
        }
        default:
            return true;
    }
}

// Differs from resizable on purpose of kind: "Text" and "FileAttachment" comments keep their size
// but can be moved, while the four markup types can be neither moved nor resized.
bool Overlay::movable(const Selection& s) {
    if (s.kind != Selection::Kind::annot) return true;
    static const QStringList markups{"Highlight", "Underline", "StrikeOut", "Squiggly"};
    return !markups.contains(str(member(s.data(), "type")));
}

// The start is kept in page coordinates and converted on each call, so it stays on the same spot
// of the page when the view scrolls during the drag. A negative page means there is no start.
std::optional<QPointF> Overlay::dragStartView() const {
    if (!view_ || drag_.page < 0) return std::nullopt;
    return view_->pageToView(drag_.page, QPointF(drag_.startPage.x, drag_.startPage.y));
}

// The selection's rectangle as a gesture in progress shows it.
std::optional<QRectF> Overlay::previewRect(const QRectF& v) const {
    const auto start = dragStartView();
    if (!start) return v;
    // Both points are in view coordinates, so the offset includes any scrolling since the press.
    const QPointF d = drag_.now - *start;
    if (drag_.kind == DragKind::move) return v.translated(d);
    if (drag_.kind == DragKind::resize)
        return overlay_geometry::resized(v, drag_.handle, d, drag_.mods.testFlag(Qt::ShiftModifier));
    return v;
}

// Reads only what is already in cache_; a page with no entry gets no marks in this pass.
void Overlay::drawMarks(QPainter& p, int page) {
    auto it = cache_.find(page);
    if (it == cache_.end()) return;
    const PageData& d = it->second;
    const QRectF clip = rect();
    // Gives the record's rectangle in view coordinates, or nothing when it has none, cannot be
    // converted or is out of sight. The margin of 20 keeps items whose outline or label reaches
    // past their own rectangle.
    auto viewOf = [&](const Json& record, const char* key) -> std::optional<QRectF> {
        auto r = recordRect(record, key);
        if (!r) return std::nullopt;
        auto v = toView(*r, page);
        // Items wholly outside the viewport cost nothing more.
        if (!v || !v->adjusted(-20, -20, 20, 20).intersects(clip)) return std::nullopt;
        return v;
    };
    switch (mode()) {
        case Mode::edit: {
            p.setBrush(Qt::NoBrush);
            p.setPen(pen(alpha(kOrange, 0.55), 0.75, Line::dashed));
            for (const Json& o : itemsOf(d.objects)) {
                const QString kind = str(member(o, "kind"));
                // Of the objects, just images and forms get an orange frame, and forms flagged as
                // text only are left out; text is framed through the paragraphs below.
                if ((kind != QLatin1String("image") && kind != QLatin1String("form")) || isTrue(member(o, "textonly")))
                    continue;
                if (auto v = viewOf(o, "bbox")) p.drawRect(*v);
            }
            p.setPen(pen(alpha(kBlue, 0.35), 0.75, Line::dashed));
            // The frame stands 2 units outside the text, the same margin that the hover and
            // selection frames use.
            for (const Json& para : itemsOf(d.paragraphs))
                if (auto v = viewOf(para, "bbox")) p.drawRect(v->adjusted(-2, -2, 2, 2));
            break;
        }
        case Mode::forms: {
            QFont f = font();
            f.setPointSizeF(9);
            f.setWeight(QFont::Medium);
            p.setFont(f);
            // Pen and brush are set again for every field, and the name is written with the solid
            // teal pen left by the frame.
            for (const Json& field : itemsOf(d.fields)) {
                auto v = viewOf(field, "rect");
                if (!v) continue;
                p.fillRect(*v, alpha(kTeal, 0.16));
                p.setPen(pen(kTeal, 0.75, Line::solid));
                p.setBrush(Qt::NoBrush);
                p.drawRect(*v);
                // The name sits just above the field's top edge.
                p.drawText(QPointF(v->left() + 2, v->top() - 1 - p.fontMetrics().descent()),
                           str(member(field, "name")));
            }
            break;
        }
        case Mode::links:
            for (const Json& link : itemsOf(d.links)) {
                auto v = viewOf(link, "rect");
                if (!v) continue;
                p.fillRect(*v, alpha(kBlue, 0.08));
                p.setPen(pen(alpha(kBlue, 0.7), 0.75, Line::dashed));
                p.setBrush(Qt::NoBrush);
                p.drawRect(*v);
            }
            break;
        case Mode::view:
        case Mode::comment:
            // A video comment shows that it plays: a play sign in a dark disc at its centre.
            for (const Json& a : itemsOf(d.annots)) {
                if (!a.is_object() || !a.contains("video")) continue;
                auto v = viewOf(a, "rect");
                if (!v) continue;
                // The radius is 18% of the shorter side, held between 8 and 28: a 200 by 100
                // rectangle gives 18, a 40 by 30 one gives 5.4 and is raised to 8.
                const double r = std::clamp(std::min(v->width(), v->height()) * 0.18, 8.0, 28.0);
                const QPointF c = v->center();
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 140));
                p.drawEllipse(c, r, r);
                QPainterPath triangle;
                // The triangle reaches 0.35 r to the left and 0.55 r to the right, which puts its
                // centre of mass close to the disc's centre. With r = 20 the corners are (-7,
                // -10), (11, 0) and (-7, 10) from the centre.
                triangle.moveTo(c + QPointF(-0.35 * r, -0.5 * r));
                triangle.lineTo(c + QPointF(0.55 * r, 0));
                triangle.lineTo(c + QPointF(-0.35 * r, 0.5 * r));
                triangle.closeSubpath();
                p.setBrush(Qt::white);
                p.drawPath(triangle);
            }
            break;
        default:
            break;
    }
}

void Overlay::paintEvent(QPaintEvent*) {
    if (!view_ || !doc()->pdf()) return;
    pageData(0);  // a new version drops the old layers first
    fetchVisible();
    const std::vector<int> pages = view_->visiblePages();
    // Holds what the marks image depends on, and is built after the two calls above because they
    // can change the cached data. Anything new that drawMarks comes to depend on must be added
    // here, or a stale image stays on screen.
    MarksKey key{cacheGeneration_,
                 mode(),
                 view_->scrollOrigin(),
                 view_->scaleFactor(),
                 size(),
                 marksVersion_,
                 pages,
                 pages.empty() ? QRectF() : view_->pageRectInView(pages.front())};
    if (!(key == marksKey_)) {
        const qreal dpr = devicePixelRatioF();
        // The image is sized in device pixels and told its ratio, so drawMarks can paint in widget
        // coordinates and stay sharp: 800 by 600 at a ratio of 2 makes 1600 by 1200 pixels.
        marks_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        marks_.setDevicePixelRatio(dpr);
        marks_.fill(Qt::transparent);
        QPainter mp(&marks_);
        mp.setRenderHint(QPainter::Antialiasing, true);
        for (int page : pages) drawMarks(mp, page);
        marksKey_ = std::move(key);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), marks_);
    p.setRenderHint(QPainter::Antialiasing, true);

    if (auto h = hoverRect()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen(alpha(kBlue, 0.85), 1, Line::solid));
        p.drawRect(h->adjusted(-2, -2, 2, 2));
    }

    const std::optional<Selection>& sel = insp()->selection();
    if (sel) {
        if (auto v = toView(sel->rect(), sel->page)) {
            const bool live = drag_.kind == DragKind::move || drag_.kind == DragKind::resize;
            // Uses the live rectangle during a move or resize; the selection itself keeps its old
            // rectangle until the edit is made.
            const QRectF s = live ? previewRect(*v).value_or(*v) : *v;
            // The tint appears once the preview departs from the real rectangle, so a plain click
            // does not flash it.
            if (s != *v) p.fillRect(s, alpha(kBlue, 0.12));
            p.setBrush(Qt::NoBrush);
            p.setPen(pen(kBlue, 1.5, Line::solid));
            p.drawRect(s.adjusted(-2, -2, 2, 2));
            if (resizable(*sel)) {
                p.setPen(pen(kBlue, 1, Line::solid));
                p.setBrush(Qt::white);
                // Handles are placed around the previewed rectangle, so they follow the drag. They
                // lie on the frame because handles() grows the rectangle by the same 2 units.
                for (const auto& [handle, square] : overlay_geometry::handles(s)) p.drawRect(square);
            }
        }
    }

    if (drag_.kind == DragKind::create) {
        if (auto start = dragStartView()) {
            if (isTwoPoint(tool())) {
                p.setPen(pen(kBlue, 1.5, Line::solid));
                p.drawLine(*start, drag_.now);
            } else {
                // A drag up or to the left gives a negative width or height, which normalized
                // turns round before painting.
                const QRectF r = overlay_geometry::normalized(QRectF(*start, drag_.now));
                p.fillRect(r, alpha(kBlue, 0.1));
                p.setBrush(Qt::NoBrush);
                p.setPen(pen(kBlue, 0.75, Line::dashed));
                p.drawRect(r);
            }
        }
    }

    if (drag_.kind == DragKind::pen && penPoints_.size() >= 2) {
        QPainterPath path;
        for (size_t i = 0; i < penPoints_.size(); ++i) {
            // Stroke points are stored in page coordinates and converted at each paint, so the
            // stroke stays on the page while the view scrolls.
            const QPointF v = view_->pageToView(drag_.page, QPointF(penPoints_[i].x, penPoints_[i].y));
            if (i == 0)
                path.moveTo(v);
            else
                path.lineTo(v);
        }
        // The line width belongs to the page and is scaled with the zoom, but not below 1: a width
        // of 2 at scale 1.5 is painted as 3, and a width of 1 at scale 0.5 as 1.
        QPen stroke(insp()->strokeColor(), std::max(insp()->lineWidth() * view_->scaleFactor(), 1.0));
        stroke.setCapStyle(Qt::RoundCap);
        stroke.setJoinStyle(Qt::RoundJoin);
        p.setBrush(Qt::NoBrush);
        p.setPen(stroke);
        p.drawPath(path);
    }
}

}  // namespace orvik
