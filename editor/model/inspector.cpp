#include "model/inspector.h"

#include <QMetaEnum>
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

std::optional<QColor> colour(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || !v->is_string()) return std::nullopt;
    return colorFromHex(str(v));
}

}  // namespace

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
            std::optional<QColor> fill, stroke;
            for (const Json& item : s->items) {
                if (!fill) fill = colour(item, "fill");
                if (!stroke) stroke = colour(item, "stroke");
            }
            setSelHasFill(fill.has_value());
            setSelHasStroke(stroke.has_value());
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

QVariant Inspector::value(const QString& fieldName) const {
    bool ok = false;
    const int f = QMetaEnum::fromType<Field>().keyToValue(fieldName.toLatin1().constData(), &ok);
    if (!ok) return {};
    switch (Field(f)) {
        case Field::mode:
            return rawValue(mode_);
        case Field::tool:
            return name(tool_);
        case Field::selection:
            return {};
        case Field::selectionVersion:
            return selectionVersion_;
        case Field::strokeColor:
            return strokeColor_;
        case Field::fillColor:
            return fillColor_;
        case Field::useFill:
            return useFill_;
        case Field::lineWidth:
            return lineWidth_;
        case Field::opacity:
            return opacity_;
        case Field::highlightColor:
            return highlightColor_;
        case Field::fontFamily:
            return fontFamily_;
        case Field::fontSize:
            return fontSize_;
        case Field::textColor:
            return textColor_;
        case Field::bold:
            return bold_;
        case Field::italic:
            return italic_;
        case Field::align:
            return align_;
        case Field::stamp:
            return stamp_;
        case Field::author:
            return author_;
        case Field::editText:
            return editText_;
        case Field::selFill:
            return selFill_;
        case Field::selStroke:
            return selStroke_;
        case Field::selHasFill:
            return selHasFill_;
        case Field::selHasStroke:
            return selHasStroke_;
        case Field::annotContents:
            return annotContents_;
        case Field::linkURL:
            return linkURL_;
        case Field::linkPage:
            return linkPage_;
        case Field::linkKind:
            return linkKind_;
        case Field::linkFile:
            return linkFile_;
        case Field::fieldName:
            return fieldName_;
        case Field::fieldLabel:
            return fieldLabel_;
        case Field::fieldRequired:
            return fieldRequired_;
        case Field::fieldReadonly:
            return fieldReadonly_;
        case Field::fieldMultiline:
            return fieldMultiline_;
        case Field::fieldFontSize:
            return fieldFontSize_;
        case Field::fieldOptions:
            return fieldOptions_;
    }
    return {};
}

bool Inspector::setValue(const QString& fieldName, const QVariant& v) {
    bool ok = false;
    const int f = QMetaEnum::fromType<Field>().keyToValue(fieldName.toLatin1().constData(), &ok);
    if (!ok) return false;
    auto colourOf = [&]() -> std::optional<QColor> {
        if (v.canConvert<QColor>() && v.typeId() == QMetaType::QColor) return v.value<QColor>();
        return colorFromHex(v.toString());
    };
    switch (Field(f)) {
        case Field::mode: {
            auto m = modeFromRaw(v.toLongLong(&ok));
            if (!ok || !m) return false;
            setMode(*m);
            return true;
        }
        case Field::tool: {
            auto t = toolFromName(v.toString());
            if (!t) return false;
            setTool(*t);
            return true;
        }
        case Field::selection:
        case Field::selectionVersion:
            return false;  // changed only through load()
        case Field::strokeColor:
        case Field::fillColor:
        case Field::highlightColor:
        case Field::textColor:
        case Field::selFill:
        case Field::selStroke: {
            auto c = colourOf();
            if (!c) return false;
            QColor Inspector::*members[] = {&Inspector::strokeColor_,    &Inspector::fillColor_,
                                            &Inspector::highlightColor_, &Inspector::textColor_,
                                            &Inspector::selFill_,        &Inspector::selStroke_};
            Field fields[] = {Field::strokeColor, Field::fillColor, Field::highlightColor,
                              Field::textColor,   Field::selFill,   Field::selStroke};
            for (int i = 0; i < 6; ++i) {
                if (fields[i] == Field(f)) assign(this->*members[i], *c, Field(f));
            }
            return true;
        }
        case Field::useFill:
            setUseFill(v.toBool());
            return true;
        case Field::bold:
            setBold(v.toBool());
            return true;
        case Field::italic:
            setItalic(v.toBool());
            return true;
        case Field::selHasFill:
            setSelHasFill(v.toBool());
            return true;
        case Field::selHasStroke:
            setSelHasStroke(v.toBool());
            return true;
        case Field::fieldRequired:
            setFieldRequired(v.toBool());
            return true;
        case Field::fieldReadonly:
            setFieldReadonly(v.toBool());
            return true;
        case Field::fieldMultiline:
            setFieldMultiline(v.toBool());
            return true;
        case Field::lineWidth:
        case Field::opacity:
        case Field::fontSize:
        case Field::fieldFontSize: {
            const double d = v.toDouble(&ok);
            if (!ok || !std::isfinite(d)) return false;
            if (Field(f) == Field::lineWidth) setLineWidth(d);
            if (Field(f) == Field::opacity) setOpacity(d);
            if (Field(f) == Field::fontSize) setFontSize(d);
            if (Field(f) == Field::fieldFontSize) setFieldFontSize(d);
            return true;
        }
        case Field::linkPage:
        case Field::linkKind: {
            const int i = v.toInt(&ok);
            if (!ok) return false;
            Field(f) == Field::linkPage ? setLinkPage(i) : setLinkKind(i);
            return true;
        }
        case Field::fontFamily:
            setFontFamily(v.toString());
            return true;
        case Field::align:
            setAlign(v.toString());
            return true;
        case Field::stamp:
            setStamp(v.toString());
            return true;
        case Field::author:
            setAuthor(v.toString());
            return true;
        case Field::editText:
            setEditText(v.toString());
            return true;
        case Field::annotContents:
            setAnnotContents(v.toString());
            return true;
        case Field::linkURL:
            setLinkURL(v.toString());
            return true;
        case Field::linkFile:
            setLinkFile(v.toString());
            return true;
        case Field::fieldName:
            setFieldName(v.toString());
            return true;
        case Field::fieldLabel:
            setFieldLabel(v.toString());
            return true;
        case Field::fieldOptions:
            setFieldOptions(v.toString());
            return true;
    }
    return false;
}

}  // namespace orvik
