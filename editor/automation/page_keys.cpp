// The step keys that act on the window's mode and tool, the page items of the overlay and the
// inspector, the order of every key, and the value forms they read.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <cmath>
#include <limits>

#include "automation/key_codes.h"
#include "automation/step_pass.h"
#include "base/dev_script.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"

namespace orvik::devscript {

// A step's keys run in this table's order, not in the order the step file gives them, which the
// JSON object does not keep anyway. A step holding both "apply" and "select" therefore selects
// first and applies to that selection. Where a new key is put decides which keys of the same step
// it can build on.
const std::vector<StepKey>& stepKeys() {
    static const std::vector<StepKey> keys = {
        {"mode", mode},
        {"tool", tool},
        {"wait", wait},
        {"select", select},
        {"editText", editText},
        {"drag", drag},
        {"typeEditor", typeEditor},
        {"key", key},
        {"apply", apply},
        {"action", action},
        {"optimizerPanel", optimizerPanel},
        {"optimizerPreset", optimizerPreset},
        {"optimizerClose", optimizerClose},
        {"optimizerSave", optimizerSave},
        {"sheetShot", sheetShot},
        {"sheetButton", sheetButton},
        {"selectPages", selectPages},
        {"organizer", organizer},
        {"pageMenu", pageMenu},
        {"field", field},
        {"linkURL", linkURL},
        {"engine", engine},
        {"fill", fill},
        {"printTo", printTo},
        {"combine", combine},
        {"undo", undo},
        {"redo", redo},
        {"search", search},
        {"ocr", ocr},
        {"shot", shot},
        {"save", save},
        {"log", log},
        {"quit", quit},
    };
    return keys;
}

std::optional<QString> text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

// Truncation comes before the range test, so 2.9 gives 2 and -0.5 gives 0. Both limits of int are
// exact as doubles, and the test has to precede the cast because converting a double outside the
// range of int is undefined.
std::optional<int> integer(const Json& value) {
    const double n = std::trunc(num(value));
    if (!std::isfinite(n) || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(n);
}

std::vector<int> integers(const Json& list) {
    std::vector<int> out;
    for (const Json& element : list) {
        if (auto n = integer(element)) out.push_back(*n);
    }
    return out;
}

// Walks grapheme boundaries, so end is an offset in UTF-16 units that does not split a visible
// character. For "e", a combining accent and "x" with n = 1, end becomes 2 and both units of the
// accented letter stay. A text shorter than n comes back whole, and n of zero or less gives an
// empty text.
QString firstCharacters(const QString& text, int n) {
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype next = characters.toNextBoundary();
        if (next < 0) break;
        end = next;
    }
    return text.left(end);
}

namespace {

// The overlay layer a "select" kind needs; every kind but these four is a page object's.
QString layerOf(const QString& kind) {
    if (kind == QLatin1String("paragraph")) return QStringLiteral("paragraphs");
    if (kind == QLatin1String("annot")) return QStringLiteral("annots");
    if (kind == QLatin1String("field")) return QStringLiteral("fields");
    if (kind == QLatin1String("link")) return QStringLiteral("links");
    return QStringLiteral("objects");
}

// The empty result is for page objects, which select() turns into a selection itself through
// Selection::objects.
std::optional<Selection> selectionOf(const QString& kind, int page, const Json& record) {
    if (kind == QLatin1String("paragraph")) return Selection::paragraph(page, record);
    if (kind == QLatin1String("annot")) return Selection::annot(page, record);
    if (kind == QLatin1String("field")) return Selection::field(page, record);
    if (kind == QLatin1String("link")) return Selection::link(page, record);
    return std::nullopt;
}

// Callers set the inspector's values first, then send the key that acts on them. Without an apply
// callback the key is dropped silently, though the values stay set.
void sendToInspector(StepPass& p, const QString& key) {
    if (p.window.inspector()->apply) p.window.inspector()->apply(key);
}

// Elements after the second are ignored, so [10, 20, 99] reads as (10, 20).
std::optional<PdfPoint> pointOf(const Json& list) {
    if (!list.is_array() || list.size() < 2) return std::nullopt;
    const double x = num(list[0]), y = num(list[1]);
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return PdfPoint{x, y};
}

}  // namespace

void mode(StepPass& p, const Json& v) {
    const auto name = text(v);
    if (!name) return;
    for (Mode m : allModes) {
        // Only the title is lowered, so the step has to give the name in lower case; a name that
        // matches no mode changes nothing.
        if (title(m).toLower() == *name) return p.window.setMode(m);
    }
}

void tool(StepPass& p, const Json& v) {
    if (const auto name = text(v))
        if (const auto t = toolFromName(*name)) p.window.setTool(*t);
}

void wait(StepPass& p, const Json& v) {
    const double seconds = num(v);
    // A negative wait becomes zero, and an unreadable one leaves the delay as it was. This key
    // runs before "editText", which sets its own delay and so overrides a wait in the same step.
    if (std::isfinite(seconds)) p.delay = std::max(0.0, seconds);
}

void select(StepPass& p, const Json& v) {
    if (!v.is_object()) return;
    // A missing page or index counts as 0, while one that is present but unreadable makes the
    // whole key a no-op below.
    const auto page = integer(member(v, "page") ? *member(v, "page") : Json(0));
    const auto index = integer(member(v, "index") ? *member(v, "index") : Json(0));
    const QString kind = str(member(v, "kind"));
    // A negative or unreadable page or index names no item: the key is skipped.
    if (!page || !index || *page < 0 || *index < 0) return;
    Overlay& overlay = p.overlay;
    const QString layer = layerOf(kind);
    // Asks for the layer before looking at it. When its items are not there yet, the pass is
    // marked notReady and the overlay is asked to repaint.
    overlay.need(layer, *page);
    const auto& items = *overlay.pageData(*page).layer(layer);
    if (layer != QLatin1String("objects")) {
        // For these layers a list that is too short is treated like one not loaded yet. The cast
        // to size_t relies on negative indexes having been refused above.
        if (!items || size_t(*index) >= items->size()) {
            p.notReady = true;
            overlay.update();
            return;
        }
        // A copy: selecting may change what the overlay holds.
        const Json record = (*items)[size_t(*index)];
        overlay.select(selectionOf(kind, *page, record));
        if (kind == QLatin1String("paragraph"))
            DevScript::log(QStringLiteral("selected paragraph ") + firstCharacters(str(member(record, "text")), 30));
        return;
    }
    if (!items) {
        p.notReady = true;
        overlay.update();
        return;
    }
    // For page objects the index counts only records of the wanted kind. With kinds image, text,
    // image, asking for "image" with index 1 picks the third record. The pointers lead into the
    // overlay's own list, so the chosen record is copied before select() is called.
    std::vector<const Json*> matching;
    for (const Json& record : *items) {
        if (str(member(record, "kind")) == kind) matching.push_back(&record);
    }
    // Here the layer is loaded, so a missing object is logged and final: notReady stays false,
    // unlike the short lists of the other layers.
    if (size_t(*index) >= matching.size()) {
        DevScript::log(QStringLiteral("no %1 #%2").arg(kind).arg(*index));
        return;
    }
    const Json record = *matching[size_t(*index)];
    overlay.select(Selection::objects(*page, {record}));
    const Json* bbox = member(record, "bbox");
    DevScript::log(QStringLiteral("selected %1 %2")
                       .arg(kind, bbox ? QString::fromStdString(bbox->dump()) : QStringLiteral("nil")));
}

void editText(StepPass& p, const Json& v) {
    const auto value = text(v);
    if (!value) return;
    Overlay* overlay = &p.overlay;
    overlay->editParagraph();
    // The text is set 300 ms after the editor is asked for, and the rest of this pass does not
    // wait for it. The text is captured by value because the local one is gone by then, and naming
    // the overlay as context cancels the timer if the overlay is destroyed.
    QTimer::singleShot(300, overlay, [overlay, t = *value] {
        overlay->setEditorText(t);
        overlay->commitEditor();
    });
    // Longer than the 0.3 s timer above, so the text is normally committed before the next step
    // starts.
    p.delay = 0.8;
}

void drag(StepPass& p, const Json& v) {
    if (!v.is_object()) return;
    const Json* fromList = member(v, "from");
    const Json* toList = member(v, "to");
    if (!fromList || !toList || !fromList->is_array() || !toList->is_array()) return;
    const auto from = pointOf(*fromList), to = pointOf(*toList);
    const auto page = integer(member(v, "page") ? *member(v, "page") : Json(0));
    if (!from || !to || !page) return;
    const Json* shift = member(v, "shift");
    // Only the JSON value true holds Shift; 1 or "true" drags without it.
    dragOnOverlay(p.overlay, *page, *from, *to, shift && shift->is_boolean() && shift->get<bool>());
}

void dragOnOverlay(Overlay& overlay, int page, PdfPoint from, PdfPoint to, bool shift) {
    // A rectangle of no size stands in for the point, so its top left corner in view space is the
    // point itself.
    const auto start = overlay.toView(PdfRect{from.x, from.y, 0, 0}, page);
    const auto end = overlay.toView(PdfRect{to.x, to.y, 0, 0}, page);
    if (!start || !end || !overlay.window()) return;
    const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    const auto send = [&](QEvent::Type type, QPointF at) {
        // Qt's mouse events name the button that caused the event apart from those held during it.
        // A move is caused by none but has the left one held; a release is caused by the left one,
        // which is no longer held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, overlay.mapTo(overlay.window(), at), overlay.mapToGlobal(at), button, held, mods);
        QApplication::sendEvent(&overlay, &e);
    };
    const QPointF a = start->topLeft(), b = end->topLeft();
    send(QEvent::MouseButtonPress, a);
    // From (0, 0) to (60, 30) the moves land on (10, 5), (20, 10) and so on up to (60, 30), so the
    // release comes where the last move already was.
    for (int i = 1; i <= 6; ++i) send(QEvent::MouseMove, a + (b - a) * i / 6.0);
    send(QEvent::MouseButtonRelease, b);
}

// Opens no editor, unlike editText(), and commits within the pass, so an editor has to be open
// already.
void typeEditor(StepPass& p, const Json& v) {
    const auto value = text(v);
    if (!value) return;
    p.overlay.setEditorText(*value);
    p.overlay.commitEditor();
}

void key(StepPass& p, const Json& v) {
    const double n = num(v);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. Values
    // are truncated afterwards: -0.5 becomes code 0 and 65535.9 becomes 65535.
    if (!(n > -1 && n < 65536)) return;
    const auto qtKey = qtKeyOf(int(n));
    if (!qtKey) return;
    QKeyEvent e(QEvent::KeyPress, *qtKey, Qt::NoModifier);
    // Delivered straight to the overlay whatever has the focus, as a press without a release.
    QApplication::sendEvent(&p.overlay, &e);
}

void apply(StepPass& p, const Json& v) {
    const auto actionKey = text(v);
    if (!actionKey) return;
    Inspector* in = p.window.inspector();
    // The optional values are read from the step itself, beside "apply", not from v. They are set
    // before the key is sent at the end, and a colour or font that cannot be read leaves the
    // inspector's value alone.
    if (const Json* size = member(p.step, "fontSize")) in->setFontSize(num(*size));
    if (const Json* color = member(p.step, "textColor"))
        if (const auto c = colorFromHex(text(*color))) in->setTextColor(*c);
    if (const Json* fillColor = member(p.step, "fill"))
        if (const auto c = colorFromHex(text(*fillColor))) {
            in->setSelFill(*c);
            in->setSelHasFill(true);
        }
    if (const Json* font = member(p.step, "font"))
        if (const auto family = text(*font)) in->setFontFamily(*family);
    sendToInspector(p, *actionKey);
}

void action(StepPass& p, const Json& v) {
    // The window's commands by their selector names ("showOCR:", "detectLinks:"); one that is not
    // enabled now, or no command at all, beeps as a shortcut would.
    if (const auto name = text(v)) ActionTable::shared().perform(*name, 0, &p.window);
}

void field(StepPass& p, const Json& v) {
    if (!v.is_object()) return;
    Inspector* in = p.window.inspector();
    // A missing member reads as null, which text() rejects, so members left out keep what the
    // inspector shows; an empty string does replace it.
    if (const auto name = text(v.value("name", Json()))) in->setFieldName(*name);
    if (const Json* required = member(v, "required"); required && required->is_boolean())
        in->setFieldRequired(required->get<bool>());
    if (const auto options = text(v.value("options", Json()))) in->setFieldOptions(*options);
    sendToInspector(p, QStringLiteral("field.apply"));
}

void linkURL(StepPass& p, const Json& v) {
    const auto url = text(v);
    if (!url) return;
    p.window.inspector()->setLinkKind(0);
    p.window.inspector()->setLinkURL(*url);
    sendToInspector(p, QStringLiteral("link.apply"));
}

}  // namespace orvik::devscript
