// What a click or drag on a page does: select, or create one kind of item. The raw value is the
// tool's name, spelled exactly (step files and the palette refer to tools by it).
#pragma once

#include <QSizeF>
#include <QString>
#include <optional>

namespace orvik {

enum class Tool {
    select,
    addText,
    addImage,
    addVideo,
    shapeRect,
    shapeEllipse,
    shapeLine,
    shapeArrow,
    note,
    highlight,
    underline,
    strikeout,
    squiggly,
    freetext,
    cRect,
    cEllipse,
    cLine,
    cArrow,
    pen,
    stamp,
    attach,
    link,
    fText,
    fCheckbox,
    fRadio,
    fCombo,
    fList,
    fButton,
    fDate,
    fSignature,
    crop
};

// The tool whose name equals text exactly (case-sensitive, no trimming).
std::optional<Tool> toolFromName(const QString& text);
QString name(Tool t);

// The four text markups: a text selection becomes the markup.
bool isMarkup(Tool t);
// Lines and arrows: drawn and sent as a segment from press to release.
bool isTwoPoint(Tool t);
// The eight form-field tools (those with a field type).
bool isFormField(Tool t);
// The engine's field type a form tool creates; nullopt for other tools.
std::optional<QString> formType(Tool t);
// Size in points of the item a click (rather than a drag) creates.
QSizeF defaultSize(Tool t);

}  // namespace orvik
