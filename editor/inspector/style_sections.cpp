/*
 * Builds two reusable groups of style controls that keep no values of their own: each control is
 * tied by property name to the model behind the Binder. Where a plain binding is not enough, a
 * watch callback updates the widget from the model, as for the font list, the enabled state of the
 * fill colour and the line width text. Both builders return a widget without a parent, which the
 * caller must place. Calling one twice gives separate widgets that edit the same properties. The
 * binder must outlive them, since the callbacks hold it by reference.
 */
#include "inspector/style_sections.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/values.h"
#include "inspector/controls.h"

namespace orvik {

namespace {

QVBoxLayout* sectionColumn(QWidget* w) {
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignLeft);
    return column;
}

// Adds the row to the column straight away, so the order of calls is the order on screen. It
// returns the inner layout for the caller to fill; the row widget itself is reached through its
// object name.
QHBoxLayout* row(QVBoxLayout* column, const char* name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* r = new QHBoxLayout(w);
    r->setContentsMargins(0, 0, 0, 0);
    r->setAlignment(Qt::AlignVCenter);
    column->addWidget(w);
    return r;
}

// A font size for new text or a restyled paragraph: any positive size (the field has no upper
// bound, but text of size 0 or less cannot be set).
bool positiveSize(double v) {
    // Zero is refused here, unlike the form field's font size, where 0 stands for automatic. NaN
    // fails the comparison too, so it is refused as well.
    return v > 0;
}

}  // namespace

QStringList fontMenuItems(const QString& current, const QStringList& installed) {
    QStringList items;
    // The comparison is case-sensitive: "arial" with only "Arial" installed counts as absent and
    // gives "arial", "Arial". A family that is found keeps its place in the list and is not moved
    // to the front.
    if (!installed.contains(current, Qt::CaseSensitive)) items << current;
    items << installed;
    return items;
}

QWidget* makeTextStyle(Binder& binder) {
    auto* section = new QWidget;
    section->setObjectName("textStyle");
    QVBoxLayout* column = sectionColumn(section);

    QHBoxLayout* fontRow = row(column, "fontRow");
    fontRow->addWidget(new QLabel(QStringLiteral("Font")));
    auto* font = new QComboBox;
    font->setObjectName("font");
    font->setAccessibleName(QStringLiteral("Font"));
    // Bases the width on a minimum of 8 characters instead of the longest family name, so that one
    // long name cannot widen the inspector.
    font->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    font->setMinimumContentsLength(8);
    fontRow->addWidget(font, 1);
    // The items follow the current family (an uninstalled one is listed first), then the selection.
    binder.watch({Inspector::Field::fontFamily}, [&binder, font] {
        const QString current = binder.model()->fontFamily();
        const QStringList items = fontMenuItems(current, families());
        // Clearing and filling the box moves its current index several times. The blocker keeps
        // those in-between states from reaching listeners.
        QSignalBlocker block(font);
        // Avoids a rebuild by comparing just the count and the first item. With A and B installed,
        // going from B to an absent X changes the count from 2 to 3, and going from X to an absent
        // Y changes the first item, so both rebuild. Going from B to A changes neither, and only
        // the selection moves.
        const bool same = font->count() == items.size() && (items.isEmpty() || font->itemText(0) == items[0]);
        if (!same) {
            font->clear();
            for (const QString& f : items) font->addItem(f, f);
        }
        // fontMenuItems() puts the current family in the list in either case, so the search has an
        // entry to find.
        font->setCurrentIndex(font->findData(current));
    });
    // activated is emitted for a choice made by the user and not for setCurrentIndex(), so updates
    // coming from the model do not write back to it.
    QObject::connect(font, &QComboBox::activated, &binder,
                     [&binder, font](int i) { binder.set("fontFamily", font->itemData(i)); });

    QHBoxLayout* sizeRow = row(column, "sizeRow");
    sizeRow->addWidget(new QLabel(QStringLiteral("Size")));
    auto* size = new QLineEdit;
    size->setObjectName("size");
    size->setAccessibleName(QStringLiteral("Size"));
    size->setFixedWidth(52);
    binder.number(size, "fontSize", 1, positiveSize);
    sizeRow->addWidget(size);
    auto* stepper = new Stepper(4, 200, 0.5);
    stepper->setObjectName("sizeStepper");
    // The stepper and the text field bind to the same fontSize, so there is one value behind both
    // and no copy to keep in step.
    binder.stepper(stepper, "fontSize");
    sizeRow->addWidget(stepper);
    sizeRow->addStretch(1);
    auto* colour = new ColorWell(QStringLiteral("Text colour"));
    colour->setObjectName("textColor");
    binder.color(colour, "textColor");
    sizeRow->addWidget(colour);

    QHBoxLayout* styleRow = row(column, "styleRow");
    // Makes one icon button whose property name is also its object name. The symbol name and
    // description go through fromLatin1(), so keep them to Latin-1 text.
    auto toggle = [&](const char* symbolName, const char* description, const char* property) {
        auto* b = new QToolButton;
        b->setObjectName(property);
        b->setIcon(symbol(QString::fromLatin1(symbolName), QString::fromLatin1(description)));
        b->setToolTip(QString::fromLatin1(description));
        b->setAccessibleName(QString::fromLatin1(description));
        binder.check(b, property);
        styleRow->addWidget(b);
    };
    toggle("bold", "Bold", "bold");
    toggle("italic", "Italic", "italic");
    styleRow->addStretch(1);
    auto* align = new QWidget;
    align->setObjectName("align");
    align->setFixedWidth(130);
    auto* segments = new QHBoxLayout(align);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(align);
    group->setExclusive(true);
    // One index ties the symbols, the names, the button ids and the strings given to choice()
    // together: 2 is "text.alignright", "Right" and "right". A new alignment needs an entry in
    // each list, at the same position, and a higher loop limit.
    const char* symbols[] = {"text.alignleft", "text.aligncenter", "text.alignright", "text.justify"};
    const char* names[] = {"Left", "Centre", "Right", "Justify"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton;
        b->setCheckable(true);
        b->setIcon(symbol(QString::fromLatin1(symbols[i]), QString::fromLatin1(names[i])));
        b->setToolTip(QString::fromLatin1(names[i]));
        b->setAccessibleName(QString::fromLatin1(names[i]));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(b, i);
        segments->addWidget(b);
    }
    binder.choice(group, "align", {"left", "center", "right", "justify"});
    styleRow->addWidget(align);
    return section;
}

QWidget* makeShapeStyle(Binder& binder) {
    auto* section = new QWidget;
    section->setObjectName("shapeStyle");
    QVBoxLayout* column = sectionColumn(section);

    QHBoxLayout* lineColourRow = row(column, "lineColourRow");
    auto* lineColour = new ColorWell(QStringLiteral("Line colour"));
    lineColour->setObjectName("strokeColor");
    binder.color(lineColour, "strokeColor");
    lineColourRow->addWidget(lineColour);
    lineColourRow->addWidget(new QLabel(QStringLiteral("Line colour")));
    lineColourRow->addStretch(1);

    QHBoxLayout* fillRow = row(column, "fillRow");
    auto* useFill = new QCheckBox(QStringLiteral("Fill"));
    useFill->setObjectName("useFill");
    binder.check(useFill, "useFill");
    fillRow->addWidget(useFill);
    auto* fill = new ColorWell(QStringLiteral("Fill colour"));
    fill->setObjectName("fillColor");
    binder.color(fill, "fillColor");
    // Turning the fill off disables the colour well but leaves fillColor alone, so the earlier
    // colour is still there when the fill is turned on again.
    binder.watch({Inspector::Field::useFill}, [&binder, fill] { fill->setEnabled(binder.model()->useFill()); });
    fillRow->addWidget(fill);
    fillRow->addStretch(1);

    QHBoxLayout* lineRow = row(column, "lineRow");
    lineRow->addWidget(new QLabel(QStringLiteral("Line")));
    auto* width = new QSlider(Qt::Horizontal);
    width->setObjectName("lineWidth");
    width->setAccessibleName(QStringLiteral("Line"));
    // QSlider holds whole numbers, so the fractional range of 0.5 to 12 is given to the binder and
    // not set on the slider.
    binder.slider(width, "lineWidth", 0.5, 12);
    lineRow->addWidget(width, 1);
    auto* widthText = new QLabel;
    widthText->setObjectName("lineWidthText");
    // A fixed width keeps the slider beside it from changing length when the text grows from "9.5"
    // to "10.0".
    widthText->setFixedWidth(30);
    binder.watch({Inspector::Field::lineWidth},
                 [&binder, widthText] { widthText->setText(QString::asprintf("%.1f", binder.model()->lineWidth())); });
    lineRow->addWidget(widthText);

    QHBoxLayout* opacityRow = row(column, "opacityRow");
    opacityRow->addWidget(new QLabel(QStringLiteral("Opacity")));
    auto* opacity = new QSlider(Qt::Horizontal);
    opacity->setObjectName("opacity");
    opacity->setAccessibleName(QStringLiteral("Opacity"));
    // Uses the same opacity property and the same 0.1 to 1 range as the slider on the comment page
    // of the selection panel.
    binder.slider(opacity, "opacity", 0.1, 1);
    opacityRow->addWidget(opacity, 1);
    return section;
}

}  // namespace orvik
