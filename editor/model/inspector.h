// The editing model of one document window: mode, tool and selection, the style new items get,
// editable copies of the selected item's properties, and the action callback of the inspector
// panel. Every assignment announces itself through changed(), equal values included, so panels
// bound to the model always refresh.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "model/mode.h"
#include "model/selection.h"
#include "model/tool.h"

namespace orvik {

// Holds plain values and reports writes to them; it does not send edits to the engine itself. The
// properties below have no NOTIFY signal, so a bound control has to listen to changed() and
// compare the Field key. A new editable value needs four matching entries: a Q_PROPERTY, a Field
// key, an accessor line and a private member with its starting value.
class Inspector : public QObject {
    Q_OBJECT
    // The style and selected-item fields as Qt properties of the same names as their Field keys, so
    // panels bind controls to them by name and a script sets any of them through the same path.
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(bool useFill READ useFill WRITE setUseFill)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(QColor highlightColor READ highlightColor WRITE setHighlightColor)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(bool bold READ bold WRITE setBold)
    Q_PROPERTY(bool italic READ italic WRITE setItalic)
    Q_PROPERTY(QString align READ align WRITE setAlign)
    Q_PROPERTY(QString stamp READ stamp WRITE setStamp)
    Q_PROPERTY(QString author READ author WRITE setAuthor)
    Q_PROPERTY(QString editText READ editText WRITE setEditText)
    Q_PROPERTY(QColor selFill READ selFill WRITE setSelFill)
    Q_PROPERTY(QColor selStroke READ selStroke WRITE setSelStroke)
    Q_PROPERTY(bool selHasFill READ selHasFill WRITE setSelHasFill)
    Q_PROPERTY(bool selHasStroke READ selHasStroke WRITE setSelHasStroke)
    Q_PROPERTY(QString annotContents READ annotContents WRITE setAnnotContents)
    Q_PROPERTY(QString linkURL READ linkURL WRITE setLinkURL)
    Q_PROPERTY(int linkPage READ linkPage WRITE setLinkPage)
    Q_PROPERTY(int linkKind READ linkKind WRITE setLinkKind)
    Q_PROPERTY(QString linkFile READ linkFile WRITE setLinkFile)
    Q_PROPERTY(QString fieldName READ fieldName WRITE setFieldName)
    Q_PROPERTY(QString fieldLabel READ fieldLabel WRITE setFieldLabel)
    Q_PROPERTY(bool fieldRequired READ fieldRequired WRITE setFieldRequired)
    Q_PROPERTY(bool fieldReadonly READ fieldReadonly WRITE setFieldReadonly)
    Q_PROPERTY(bool fieldMultiline READ fieldMultiline WRITE setFieldMultiline)
    Q_PROPERTY(double fieldFontSize READ fieldFontSize WRITE setFieldFontSize)
    Q_PROPERTY(QString fieldOptions READ fieldOptions WRITE setFieldOptions)
public:
    // Keys carried by changed(). Each is spelled like its accessor, because the accessor macro
    // builds Field::name from the same word; renaming one without the other does not compile.
    enum class Field {
        mode,
        tool,
        selection,
        selectionVersion,
        strokeColor,
        fillColor,
        useFill,
        lineWidth,
        opacity,
        highlightColor,
        fontFamily,
        fontSize,
        textColor,
        bold,
        italic,
        align,
        stamp,
        author,
        editText,
        selFill,
        selStroke,
        selHasFill,
        selHasStroke,
        annotContents,
        linkURL,
        linkPage,
        linkKind,
        linkFile,
        fieldName,
        fieldLabel,
        fieldRequired,
        fieldReadonly,
        fieldMultiline,
        fieldFontSize,
        fieldOptions
    };
    // Puts the key names in the meta-object, so a Field can be turned into text and matched with
    // the property of that name.
    Q_ENUM(Field)

    explicit Inspector(QObject* parent = nullptr);

    // Makes s the selection, counts the load, and copies the selected item's values into the
    // selected-item fields; an absent selection leaves every other field as it was.
    void load(const std::optional<Selection>& s);
    // A colour as the engine's "#RRGGBB".
    static QString hex(const QColor& c) { return hexOf(c); }

    // The action-key callback; set by the window controller, called by the inspector panel.
    std::function<void(const QString&)> apply;

// Makes a getter and a setter from one name: for opacity, opacity() returns opacity_, and
// setOpacity(v) calls assign(opacity_, v, Field::opacity). The getter returns a reference to the
// member, so a caller that needs the old value after a later set must copy it first. The macro is
// undefined after its last use to keep it out of files that include this header.
#define ORVIK_INSPECTOR_PROPERTY(Type, name, Setter) \
    const Type& name() const {                       \
        return name##_;                              \
    }                                                \
    void Setter(const Type& v) {                     \
        assign(name##_, v, Field::name);             \
    }

    // Mode and tool are set independently: neither setter touches the other's member, so code that
    // switches mode must set the tool itself if it should change too.
    ORVIK_INSPECTOR_PROPERTY(Mode, mode, setMode)
    ORVIK_INSPECTOR_PROPERTY(Tool, tool, setTool)
    const std::optional<Selection>& selection() const {
        // Has no setter, so that a selection is replaced only by load(), together with its version
        // and the item fields. The reference shows the new selection after the next load.
        return selection_;
    }
    int selectionVersion() const {
        return selectionVersion_;
    }
    ORVIK_INSPECTOR_PROPERTY(QColor, strokeColor, setStrokeColor)
    ORVIK_INSPECTOR_PROPERTY(QColor, fillColor, setFillColor)
    ORVIK_INSPECTOR_PROPERTY(bool, useFill, setUseFill)
    ORVIK_INSPECTOR_PROPERTY(double, lineWidth, setLineWidth)
    ORVIK_INSPECTOR_PROPERTY(double, opacity, setOpacity)
    ORVIK_INSPECTOR_PROPERTY(QColor, highlightColor, setHighlightColor)
    ORVIK_INSPECTOR_PROPERTY(QString, fontFamily, setFontFamily)
    ORVIK_INSPECTOR_PROPERTY(double, fontSize, setFontSize)
    ORVIK_INSPECTOR_PROPERTY(QColor, textColor, setTextColor)
    ORVIK_INSPECTOR_PROPERTY(bool, bold, setBold)
    ORVIK_INSPECTOR_PROPERTY(bool, italic, setItalic)
    ORVIK_INSPECTOR_PROPERTY(QString, align, setAlign)
    ORVIK_INSPECTOR_PROPERTY(QString, stamp, setStamp)
    ORVIK_INSPECTOR_PROPERTY(QString, author, setAuthor)
    ORVIK_INSPECTOR_PROPERTY(QString, editText, setEditText)
    ORVIK_INSPECTOR_PROPERTY(QColor, selFill, setSelFill)
    ORVIK_INSPECTOR_PROPERTY(QColor, selStroke, setSelStroke)
    ORVIK_INSPECTOR_PROPERTY(bool, selHasFill, setSelHasFill)
    ORVIK_INSPECTOR_PROPERTY(bool, selHasStroke, setSelHasStroke)
    ORVIK_INSPECTOR_PROPERTY(QString, annotContents, setAnnotContents)
    ORVIK_INSPECTOR_PROPERTY(QString, linkURL, setLinkURL)
    ORVIK_INSPECTOR_PROPERTY(int, linkPage, setLinkPage)
    ORVIK_INSPECTOR_PROPERTY(int, linkKind, setLinkKind)
    ORVIK_INSPECTOR_PROPERTY(QString, linkFile, setLinkFile)
    ORVIK_INSPECTOR_PROPERTY(QString, fieldName, setFieldName)
    ORVIK_INSPECTOR_PROPERTY(QString, fieldLabel, setFieldLabel)
    ORVIK_INSPECTOR_PROPERTY(bool, fieldRequired, setFieldRequired)
    ORVIK_INSPECTOR_PROPERTY(bool, fieldReadonly, setFieldReadonly)
    ORVIK_INSPECTOR_PROPERTY(bool, fieldMultiline, setFieldMultiline)
    ORVIK_INSPECTOR_PROPERTY(double, fieldFontSize, setFieldFontSize)
    ORVIK_INSPECTOR_PROPERTY(QString, fieldOptions, setFieldOptions)
#undef ORVIK_INSPECTOR_PROPERTY

signals:
    // The parameter type is written with its full scope because moc records it as spelled, and
    // string-based connections match on that spelling.
    void changed(orvik::Inspector::Field field);

private:
    // The single path by which setters and load() write a member after construction.
    template <typename T>
    void assign(T& member, const T& v, Field f) {
        // Stored before the signal, so a directly connected slot already reads the new value.
        // There is no test for equality, so a slot that sets the same field again without a guard
        // of its own would call itself without end.
        member = v;
        emit changed(f);
    }

    Mode mode_ = Mode::view;
    Tool tool_ = Tool::select;
    std::optional<Selection> selection_;
    // Goes up by one on each load(), also when the same item is loaded again or the selection is
    // cleared, so a reload can be told from no change.
    int selectionVersion_ = 0;
    // This colour, fillColor_, highlightColor_ and author_ get their starting values in the
    // constructor, whose initialiser list follows this declaration order.
    QColor strokeColor_;
    QColor fillColor_;
    bool useFill_ = false;
    double lineWidth_ = 2;
    // load() overwrites it for an annotation, using 1 when the record gives no opacity.
    double opacity_ = 1;
    QColor highlightColor_;
    QString fontFamily_ = QStringLiteral("Arial");
    double fontSize_ = 12;
    QColor textColor_ = Qt::black;
    bool bold_ = false;
    bool italic_ = false;
    QString align_ = QStringLiteral("left");
    QString stamp_ = QStringLiteral("Approved");
    // Read from the preferences once, at construction; setAuthor() changes this copy and does not
    // itself write the preference.
    QString author_;
    QString editText_;
    QColor selFill_ = Qt::transparent;
    QColor selStroke_ = Qt::transparent;
    // Tells "no fill" from a fill colour. load() sets it for objects and annotations and leaves it
    // alone for the other kinds.
    bool selHasFill_ = false;
    bool selHasStroke_ = false;
    QString annotContents_;
    QString linkURL_;
    // Counts from 1, unlike the record's dest_page and Selection::page, which count from 0.
    int linkPage_ = 1;
    // 0 is a URL, 1 a page of the document, 2 a file; it tells which of linkURL_, linkPage_ and
    // linkFile_ applies.
    int linkKind_ = 0;
    QString linkFile_;
    QString fieldName_;
    QString fieldLabel_;
    bool fieldRequired_ = false;
    bool fieldReadonly_ = false;
    bool fieldMultiline_ = false;
    double fieldFontSize_ = 0;
    // One option per line, joined from the record's array.
    QString fieldOptions_;
};

}  // namespace orvik
