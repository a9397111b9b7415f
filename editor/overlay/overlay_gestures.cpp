// Mouse and keyboard gestures: a press starts selecting, moving, resizing, creating or drawing;
// dragging only redraws the preview; the release sends one engine edit. Also the keys, the move
// and delete of the selection and arming object cropping.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "pdfview/editor_pdf_view.h"
#include "window/main_window_controller.h"

namespace orvik {

namespace {

// Turns mouse and key events into engine edits. A press fills drag_ with the page, start point and
// kind of gesture, moves update it for the preview, and the release copies and clears it before
// acting on the copy. Moves, resizes and deletions act on the inspector's selection and end in
// send, which can select the item again once the edit is done. Arrow keys move at once when the
// document is free and otherwise add up in queuedNudge_. A press that the overlay declines sets
// declined_, so the rest of that click is passed on too.
bool isTrue(const Json* v) {
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

// Cuts an object record down to the three keys sent with object edits; a key the record lacks is
// left out rather than sent as null.
Json Overlay::slim(const Json& object) {
    Json out = Json::object();
    for (const char* key : {"id", "kind", "bbox"})
        if (const Json* v = member(object, key)) out[key] = *v;
    return out;
}

// The first kind of target found wins, in the order address, page, file. A link with none of them
// gives an empty object, to which place still adds the page and rectangles.
Json Overlay::linkTarget(const Json& link) {
    if (const Json* uri = member(link, "uri"); uri && uri->is_string()) return {{"uri", *uri}};
    if (const Json* dest = member(link, "dest_page")) return {{"dest_page", *dest}};
    if (const Json* file = member(link, "file"); file && file->is_string()) return {{"file", *file}};
    return Json::object();
}

// Common way out for the edits made here. onSend is told before the document is asked, and without
// reselectAt the callback stays empty, so nothing is selected afterwards.
void Overlay::send(const wire::Command& cmd, const Json& args, const QString& label, int page,
                   OverlaySendOptions options) {
    if (onSend) onSend(QString::fromLatin1(cmd.name), args, label);
    // The answer comes back later, when the overlay may be gone; the guarded pointer turns null
    // then, and the callbacks test it first.
    QPointer<Overlay> self(this);
    std::function<void(const Json&)> done;
    if (options.reselectAt)
        done = [self, page, rect = *options.reselectAt](const Json&) {
            if (self) self->reselect(page, rect);
        };
    if (!options.paragraph) {
        doc()->edit(cmd, args, label, done);
        return;
    }
    // A paragraph that changed since it was listed: its page's text is read again, and the user told.
    doc()->edit(cmd, args, label, done, OnFailure([self, page, label](const EngineFailure& f) {
                    // This handler shows its own messages, which is why the document's alert is
                    // turned off with FailureAlert::none; with both on, the user would be told
                    // twice.
                    if (!self || PDFEditorDocument::handledQuietly(f)) return;
                    if (f.code == QLatin1String("not_found")) {
                        self->reloadLayer(QStringLiteral("paragraphs"), page);
                        Alerts::error(QStringLiteral("The text has changed since it was read. The page's text has "
                                                     "been read again; try once more."),
                                      label + QStringLiteral(" failed"), self->window());
                        return;
                    }
                    Alerts::error(f.message, label + QStringLiteral(" failed"), self->window());
                }),
                PDFEditorDocument::FailureAlert::none);
}

// Moves by an offset in page units, with y pointing up. How the move is expressed depends on the
// kind: an offset, a matrix or a new rectangle.
void Overlay::moveSelection(double dx, double dy) {
    // Taken as a copy, so it stays valid if the inspector's selection changes while the edit is
    // being sent.
    const std::optional<Selection> sel = insp()->selection();
    if (!sel) return;
    // A pure translation: x becomes x + dx and y becomes y + dy, with the scale left at 1.
    const Json m = Json::array({1, 0, 0, 1, dx, dy});
    const PdfRect r = sel->rect();
    const PdfRect moved{r.x + dx, r.y + dy, r.width, r.height};
    const int page = sel->page;
    Json args{{"page", page}};
    switch (sel->kind) {
        case Selection::Kind::paragraph: {
            const Json& para = sel->data();
            // A scanned paragraph is sent as a text edit with its text unchanged and an offset;
            // other paragraphs move as an area of the page, given by their bbox and the matrix.
            if (isTrue(member(para, "scanned"))) {
                args["para"] = para;
                args["text"] = str(member(para, "text")).toStdString();
                args["offset"] = Json::array({dx, dy});
                send(wire::cmd::textEdit, args, QStringLiteral("Move Text"), page,
                     {.reselectAt = moved, .paragraph = true});
            } else {
                args["rect"] = para.value("bbox", Json());
                args["matrix"] = m;
                send(wire::cmd::textMoveArea, args, QStringLiteral("Move Text"), page,
                     {.reselectAt = moved, .paragraph = true});
            }
            return;
        }
        case Selection::Kind::objects: {
            Json objects = Json::array();
            for (const Json& o : sel->items) objects.push_back(slim(o));
            args["objects"] = objects;
            args["matrix"] = m;
            send(wire::cmd::objectsTransform, args, QStringLiteral("Move"), page, {.reselectAt = moved});
            return;
        }
        // These kinds are placed by rectangle, so the moved rectangle is sent in place of a
        // matrix.
        case Selection::Kind::annot:
        case Selection::Kind::link:
        case Selection::Kind::field:
            place(*sel, moved, QStringLiteral("Move"));
            return;
    }
}

// Adds up key presses that cannot be sent yet, so they become one move: Shift+Right followed by
// Left leaves 9 to the right. Just the first press starts the sending, so there is one chain of
// timers however many follow.
void Overlay::queueNudge(double dx, double dy) {
    const bool waiting = queuedNudge_.has_value();
    if (!waiting) queuedNudge_ = PdfPoint{0, 0};
    queuedNudge_->x += dx;
    queuedNudge_->y += dy;
    // An edit selects its item again when done (and sends the queue then); any other edit is
    // waited for here.
    if (!waiting) sendQueuedNudge();
}

void Overlay::sendQueuedNudge() {
    if (!queuedNudge_) return;
    if (doc()->busy() || reselecting_) {
        QPointer<Overlay> self(this);
        // Tries again every 50 ms while the document is busy, without blocking the event loop.
        QTimer::singleShot(50, this, [self] {
            if (self && !self->reselecting_) self->sendQueuedNudge();
        });
        return;
    }
    const PdfPoint n = *queuedNudge_;
    // Emptied before the move is sent, so that presses arriving during that edit start a queue,
    // and a chain, of their own.
    queuedNudge_.reset();
    // Presses that cancel out, or whose selection has gone in the meantime, send nothing.
    if (insp()->selection() && (n.x != 0 || n.y != 0)) moveSelection(n.x, n.y);
}

// Gives a comment, field or link a new rectangle in page coordinates; moving and resizing share
// it, and verb only shapes the label.
void Overlay::place(const Selection& sel, const PdfRect& to, const QString& verb) {
    const int page = sel.page;
    const Json& data = sel.data();
    switch (sel.kind) {
        case Selection::Kind::annot:
        case Selection::Kind::field: {
            // The xref tells the engine which comment or field is meant, so a record without one
            // cannot be placed.
            if (!data.contains("xref")) return;
            const bool comment = sel.kind == Selection::Kind::annot;
            send(comment ? wire::cmd::annotsUpdate : wire::cmd::formsUpdate,
                 {{"page", page}, {"xref", data["xref"]}, {"rect", to.box()}},
                 verb + (comment ? QStringLiteral(" Comment") : QStringLiteral(" Field")), page, {.reselectAt = to});
            return;
        }
        case Selection::Kind::link: {
            if (!data.contains("rect")) return;
            // A link is identified by its old rectangle, not an xref, and its target is sent along
            // with the new rectangle.
            Json args = linkTarget(data);
            args["page"] = page;
            args["rect"] = data["rect"];
            args["new_rect"] = to.box();
            send(wire::cmd::linksUpdate, args, verb + QStringLiteral(" Link"), page, {.reselectAt = to});
            return;
        }
        // Both kinds are changed by their callers with commands of their own and have nothing to
        // do here.
        case Selection::Kind::paragraph:
        case Selection::Kind::objects:
            return;
    }
}

void Overlay::deleteSelection() {
    const std::optional<Selection> sel = insp()->selection();
    if (!sel) return;
    const int page = sel->page;
    Json args{{"page", page}};
    switch (sel->kind) {
        case Selection::Kind::paragraph:
            args["para"] = sel->data();
            // A paragraph is deleted by replacing its text with nothing, so it goes through the
            // same command and failure handling as a text edit.
            args["text"] = "";
            send(wire::cmd::textEdit, args, QStringLiteral("Delete Text"), page,
                 {.reselectAt = std::nullopt, .paragraph = true});
            break;
        case Selection::Kind::objects: {
            Json objects = Json::array();
            for (const Json& o : sel->items) objects.push_back(slim(o));
            args["objects"] = objects;
            send(wire::cmd::objectsDelete, args, QStringLiteral("Delete"), page);
            break;
        }
        case Selection::Kind::annot:
            // The delete commands take lists, so the single item is wrapped in an array; comments
            // and fields go by xref, links by rectangle.
            args["xrefs"] = Json::array({sel->data().value("xref", Json())});
            send(wire::cmd::annotsDelete, args, QStringLiteral("Delete Comment"), page);
            break;
        case Selection::Kind::link:
            args["rects"] = Json::array({sel->data().value("rect", Json())});
            send(wire::cmd::linksDelete, args, QStringLiteral("Delete Link"), page);
            break;
        case Selection::Kind::field:
            args["xrefs"] = Json::array({sel->data().value("xref", Json())});
            send(wire::cmd::formsDelete, args, QStringLiteral("Delete Field"), page);
            break;
    }
    // Deselected at once, without waiting for the engine.
    deselect();
}

// ---- Mouse ----

void Overlay::mousePressEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    // Only the left button starts a gesture; the right one brings the context menu.
    if (e->button() != Qt::LeftButton) {
        // An accepted right press stays with the overlay; where it takes no presses, the event
        // goes on to the widget behind.
        e->setAccepted(e->button() == Qt::RightButton && takesPress(p));
        return;
    }
    // Remembered until the left button is released, so that moves and the release of a declined
    // press are declined as well. While text is being edited a press is taken anywhere, because
    // press() must close the editor.
    declined_ = !takesPress(p) && !isEditingText();
    if (declined_) {
        e->ignore();
        return;
    }
    e->accept();
    press(p, false, e->modifiers());
}

void Overlay::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    if (e->button() != Qt::LeftButton || declined_ || !takesPress(p)) {
        e->ignore();
        return;
    }
    e->accept();
    // The first click's press may have started a move; the double click replaces it.
    drag_ = Drag{};
    press(p, true, e->modifiers());
}

// Decides which gesture begins. The order matters: an open editor, a busy document and a video
// each end the press before drag_ is filled, then come the creating tools, the handles, the body
// of the selection and last a new pick.
void Overlay::press(QPointF p, bool doubleClick, Qt::KeyboardModifiers mods) {
    setFocus(Qt::MouseFocusReason);
    queuedNudge_.reset();  // meant for what was selected before this press
    // A press beside the open editor commits the text and does nothing else; it takes another
    // press to select something.
    if (isEditingText()) {
        commitEditor();
        return;
    }
    if (doc()->busy()) {
        QApplication::beep();
        return;
    }
    if (mode() == Mode::view && video_ && video_->videoAt(p)) {
        video_->playAt(p);
        return;
    }
    const auto at = toPage(p, false);
    // Off the pages nothing starts, and the selection stays as it is.
    if (!at) return;
    drag_ = Drag{};
    // Page and start are noted before the kind is known. If no kind is chosen below, it stays none
    // and the release does nothing.
    drag_.page = at->index;
    drag_.startPage = at->point;
    drag_.now = p;
    drag_.mods = mods;
    if (tool() != Tool::select) {
        if (tool() == Tool::pen) {
            // Assigning replaces any points left from an earlier stroke.
            penPoints_ = {at->point};
            drag_.kind = DragKind::pen;
        } else {
            drag_.kind = DragKind::create;
        }
        update();
        return;
    }
    const std::optional<Selection> sel = insp()->selection();
    if (sel && sel->page == at->index) {
        if (const auto r = toView(sel->rect(), sel->page)) {
            if (resizable(*sel)) {
                // Handles are tested before the body, because their inner halves overlap it and
                // would otherwise start a move.
                for (const auto& [handle, square] : overlay_geometry::handles(*r)) {
                    // The painted square of 7 units is widened by 3 on each side, which makes a
                    // target of 13 by 13.
                    if (square.adjusted(-3, -3, 3, 3).contains(p)) {
                        drag_.kind = DragKind::resize;
                        drag_.handle = handle;
                        update();
                        return;
                    }
                }
            }
            if (doubleClick && sel->kind == Selection::Kind::paragraph) {
                drag_ = Drag{};
                editParagraph();
                return;
            }
            if (r->adjusted(-2, -2, 2, 2).contains(p)) {
                const QString type = str(member(sel->data(), "type"));
                // The content of these two comment types is edited in the inspector, so the double
                // click moves the focus there.
                if (doubleClick && sel->kind == Selection::Kind::annot &&
                    (type == QLatin1String("FreeText") || type == QLatin1String("Text"))) {
                    drag_ = Drag{};
                    controller_->focusInspector();
                    return;
                }
                // A selection that cannot be moved still takes the press and stays selected; the
                // return below keeps pick from running.
                if (movable(*sel)) drag_.kind = DragKind::move;
                update();
                return;
            }
        }
    }
    const std::optional<Selection> picked = pick(p);
    select(picked);
    // The press that selects an item also starts its move, so it can be dragged in one go without
    // a click first.
    if (picked && movable(*picked)) drag_.kind = DragKind::move;
    if (picked && doubleClick && picked->kind == Selection::Kind::paragraph) {
        drag_ = Drag{};
        editParagraph();
    }
}

void Overlay::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    // Also passes on a move with a button held that belongs to no gesture here, at a point where
    // the overlay takes no presses.
    if (declined_ || (!dragging() && e->buttons() != Qt::NoButton && !takesPress(p))) {
        e->ignore();
        return;
    }
    if (!dragging()) {
        // The hover follows the mouse with the select tool in the editing modes.
        const bool hovering = tool() == Tool::select && mode() != Mode::view && mode() != Mode::pages;
        std::optional<Hover> next;
        if (hovering)
            if (const auto picked = pick(p)) next = Hover{picked->page, picked->rect()};
        // Both empty, or the same page and rectangle: then no repaint is asked for, which matters
        // as this runs on every mouse movement.
        const bool same =
            (!next && !hover_) || (next && hover_ && next->page == hover_->page && next->rect == hover_->rect);
        if (!same) {
            hover_ = next;
            update();
        }
        if (!takesPress(p)) e->ignore();
        return;
    }
    e->accept();
    drag_.now = p;
    drag_.mods = e->modifiers();
    if (drag_.kind == DragKind::pen)
        if (const auto q = pagePoint(p, drag_.page)) penPoints_.push_back(*q);
    // Only the preview changes while dragging: nothing goes to the engine until the release.
    update();
    // Scrolling while dragging does not upset the gesture, since its start is held in page
    // coordinates.
    if (view_) view_->autoscroll(p);
}

void Overlay::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    if (declined_) {
        declined_ = false;
        e->ignore();
        return;
    }
    e->accept();
    release(e->position(), e->modifiers());
}

// drag_ is cleared before anything else, so the preview ends on every path out, including the
// early returns.
void Overlay::release(QPointF p, Qt::KeyboardModifiers mods) {
    const Drag d = drag_;
    drag_ = Drag{};
    update();
    switch (d.kind) {
        case DragKind::none:
            return;
        case DragKind::move: {
            const std::optional<Selection> sel = insp()->selection();
            if (!sel) return;
            const auto b = pagePoint(p, sel->page);
            // The end point is read on the selection's page, so the gesture must have started on
            // that page for the difference to mean anything.
            if (!b || d.page != sel->page) return;
            const double dx = b->x - d.startPage.x, dy = b->y - d.startPage.y;
            // Both offsets must be under half a page unit to count as a click: (0.3, 0.2) sends
            // nothing, (0.6, 0) is a move.
            if (std::abs(dx) < 0.5 && std::abs(dy) < 0.5) return;  // a click on the selection
            moveSelection(dx, dy);
            return;
        }
        case DragKind::resize: {
            const Drag keep = d;
            drag_ = keep;  // the start point is read from the gesture
            const auto start = dragStartView();
            drag_ = Drag{};
            const std::optional<Selection> sel = insp()->selection();
            if (!sel || !start) return;
            const auto r = toView(sel->rect(), sel->page);
            if (!r) return;
            // The same rule as the preview, with the modifiers held at the release, worked out in
            // view coordinates and then converted to the page.
            const QRectF n = overlay_geometry::resized(*r, d.handle, p - *start, mods.testFlag(Qt::ShiftModifier));
            const auto q = toPageRect(n, sel->page);
            if (!q) return;
            const int page = sel->page;
            Json args{{"page", page}};
            switch (sel->kind) {
                case Selection::Kind::paragraph:
                    return;
                case Selection::Kind::objects: {
                    const PdfRect o = sel->rect();
                    const double ow = o.maxX() - o.minX(), oh = o.maxY() - o.minY();
                    // A selection with almost no width or height has no usable scale; the negated
                    // test also stops values that are not numbers.
                    if (!(ow > 0.1 && oh > 0.1)) return;
                    const double sx = q->width / ow, sy = q->height / oh;
                    Json objects = Json::array();
                    for (const Json& item : sel->items) objects.push_back(slim(item));
                    args["objects"] = objects;
                    // Scales, then shifts so that the old lower left corner lands on the new one.
                    // With x from 100 to 150 becoming 80 to 180, sx is 2 and the shift is 80 - 200
                    // = -120, so 100 goes to 80 and 150 to 180.
                    args["matrix"] = Json::array({sx, 0, 0, sy, q->x - o.minX() * sx, q->y - o.minY() * sy});
                    send(wire::cmd::objectsTransform, args, QStringLiteral("Resize"), page, {.reselectAt = *q});
                    return;
                }
                case Selection::Kind::annot:
                case Selection::Kind::link:
                case Selection::Kind::field:
                    place(*sel, *q, QStringLiteral("Resize"));
                    return;
            }
            return;
        }
        case DragKind::create: {
            // Put back for a moment because dragStartView reads the member, then cleared again
            // before create runs.
            drag_ = d;
            const auto start = dragStartView();
            drag_ = Drag{};
            if (start) create(*start, p, d.page);
            return;
        }
        case DragKind::pen: {
            std::vector<PdfPoint> points;
            // Swapping takes the points and leaves the member empty for the next stroke, even when
            // this one is too short to send.
            points.swap(penPoints_);
            if (points.size() < 2) return;
            Json stroke = Json::array();
            for (const PdfPoint& pt : points) stroke.push_back(pt.pair());
            const Inspector& in = *insp();
            send(wire::cmd::annotsAdd,
                 {{"page", d.page},
                  {"kind", "ink"},
                  {"strokes", Json::array({stroke})},
                  {"color", Inspector::hex(in.strokeColor()).toStdString()},
                  {"width", in.lineWidth()},
                  {"opacity", in.opacity()},
                  {"author", in.author().toStdString()}},
                 QStringLiteral("Draw"), d.page);
            return;
        }
    }
}

void Overlay::wheelEvent(QWheelEvent* e) {
    e->ignore();  // the page view scrolls and zooms
}

// ---- Keys ----

void Overlay::keyPressEvent(QKeyEvent* e) {
    // While text is being edited, Delete, Escape and the arrows must not act on the selection, so
    // every key goes to the base class.
    if (isEditingText()) return QWidget::keyPressEvent(e);
    if (e->key() == Qt::Key_Shift && dragging()) {
        // Pressing Shift in mid-drag changes the preview at once, without waiting for the next
        // mouse movement.
        drag_.mods |= Qt::ShiftModifier;
        update();
    }
    const bool selected = insp()->selection().has_value();
    switch (e->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            deleteSelection();
            return;
        case Qt::Key_Escape:
            deselect();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (selected && insp()->selection()->kind == Selection::Kind::paragraph) {
                editParagraph();
                return;
            }
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            if (!selected) break;
            // The step is in page units, 1 or 10 with Shift, so it covers more of the screen when
            // zoomed in.
            const double s = e->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
            const int k = e->key();
            const double dx = k == Qt::Key_Left ? -s : k == Qt::Key_Right ? s : 0;
            // Page y points up, so Up is positive, the opposite of view coordinates.
            const double dy = k == Qt::Key_Down ? -s : k == Qt::Key_Up ? s : 0;
            // A waiting queue also takes new presses, even if the document has just become free,
            // so they join the pending move rather than overtake it.
            if (doc()->busy() || reselecting_ || queuedNudge_)
                queueNudge(dx, dy);
            else
                moveSelection(dx, dy);
            return;
        }
        default:
            break;
    }
    QWidget::keyPressEvent(e);
}

void Overlay::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Shift && dragging()) {
        // Takes Shift out and leaves the other modifiers, so the preview returns to free
        // proportions at once.
        drag_.mods &= ~Qt::ShiftModifier;
        update();
    }
    QWidget::keyReleaseEvent(e);
}

}  // namespace orvik
