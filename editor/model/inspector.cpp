/*
 * Fills the editing model from the engine's record of the selected item. The constructor sets the
 * starting colours and author; load() stores the selection, raises its version, then copies the
 * record's values into the editable fields, with one branch for each selection kind. Each copy
 * goes through a setter, so one load sends a run of changed() signals. The selection's own signals
 * come first, while the item fields still hold their earlier values.
 */
#include "model/inspector.h"

#include <cmath>

#include "base/prefs.h"

namespace orvik {

namespace {

// JSON true/false, and the numbers 1 and 0, read as a flag; anything else is false.
bool flag(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() == 1;
    return false;
}

// Gives nullopt for a key that is missing or not a string, so callers can tell "no colour" from a
// colour.
std::optional<QColor> colour(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || !v->is_string()) return std::nullopt;
    return colorFromHex(str(v));
}

}  // namespace

// The three literals must stay parseable, since each result is dereferenced at once. Members are
// set directly here, so no changed() is sent.
Inspector::Inspector(QObject* parent)
    : QObject(parent),
      strokeColor_(*colorFromHex(QStringLiteral("#D0021B"))),
      fillColor_(*colorFromHex(QStringLiteral("#FFF4B0"))),
      highlightColor_(*colorFromHex(QStringLiteral("#FFE14D"))),
      author_(Prefs::author()) {}

void Inspector::load(const std::optional<Selection>& s) {
    assign(selection_, s, Field::selection);
    assign(selectionVersion_, selectionVersion_ + 1, Field::selectionVersion);
    if (!s) return;
    const Json& d = s->data();
    switch (s->kind) {
        case Selection::Kind::paragraph: {
            // Font, size, colour and alignment have no separate selected-item copy: loading a
            // paragraph overwrites the values held before, and they stay after the selection is
            // cleared.
            setEditText(str(member(d, "text")));
            setFontFamily(familyName(str(member(d, "font"))));
            setFontSize(num(member(d, "size")));
            setTextColor(colorFromHex(str(member(d, "color"))).value_or(QColor(Qt::black)));
            setBold(flag(d, "bold"));
            setItalic(flag(d, "italic"));
            const QString a = str(member(d, "align"));
            setAlign(a.isEmpty() ? QStringLiteral("left") : a);
            break;
        }
        case Selection::Kind::objects: {
            // Fill and stroke are searched separately and may come from different objects: if the
            // first has only a stroke and the second has both, the stroke is the first's and the
            // fill the second's.
            std::optional<QColor> fill, stroke;
            for (const Json& item : s->items) {
                if (!fill) fill = colour(item, "fill");
                if (!stroke) stroke = colour(item, "stroke");
            }
            setSelHasFill(fill.has_value());
            setSelHasStroke(stroke.has_value());
            // Transparent replaces the previous selection's colour when no object has one.
            setSelFill(fill.value_or(QColor(Qt::transparent)));
            setSelStroke(stroke.value_or(QColor(Qt::transparent)));
            break;
        }
        case Selection::Kind::annot: {
            setAnnotContents(str(member(d, "contents")));
            if (auto c = colour(d, "color")) setSelStroke(*c);
            if (auto f = colour(d, "fill")) {
                setSelFill(*f);
                setSelHasFill(true);
            } else {
                setSelHasFill(false);
            }
            // A null opacity reads as absent: taking it as 0 would make the comment invisible
            // the next time it is edited.
            const Json* op = member(d, "opacity");
            setOpacity(op && !op->is_null() ? num(op) : 1.0);
            break;
        }
        case Selection::Kind::link: {
            const Json* uri = member(d, "uri");
            if (uri && uri->is_string()) {
                setLinkKind(0);
                setLinkURL(str(uri));
            } else if (const Json* dest = member(d, "dest_page")) {
                setLinkKind(1);
                const double p = std::trunc(num(dest));
                // dest_page counts from 0 and linkPage from 1, so 4 becomes 5, and 4.9 is cut to 4
                // first. The upper limit keeps the + 1 within int; a rejected value leaves
                // linkPage unchanged.
                if (std::isfinite(p) && p >= 0 && p < 2147483646.0) setLinkPage(int(p) + 1);
            } else {
                setLinkKind(2);
                setLinkFile(str(member(d, "file")));
            }
            break;
        }
        case Selection::Kind::field: {
            setFieldName(str(member(d, "name")));
            setFieldLabel(str(member(d, "label")));
            setFieldRequired(flag(d, "required"));
            setFieldReadonly(flag(d, "readonly"));
            setFieldMultiline(flag(d, "multiline"));
            setFieldFontSize(num(member(d, "font_size")));
            QString options;
            const Json* o = member(d, "options");
            if (o && o->is_array()) {
                QStringList parts;
                bool allText = true;
                for (const Json& e : *o) {
                    // One entry that is not a string drops the whole list: ["Yes", "No"] gives two
                    // lines, ["Yes", 3] gives empty text.
                    if (!e.is_string()) {
                        allText = false;
                        break;
                    }
                    parts << str(e);
                }
                if (allText) options = parts.join(u'\n');
            }
            setFieldOptions(options);
            break;
        }
    }
}

}  // namespace orvik
