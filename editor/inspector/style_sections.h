// The text style (font, size, colour, bold, italic, alignment) and shape style (line colour,
// fill, line width, opacity) sections: every control bound to the window's Inspector, no Apply
// step. The Edit mode shows both for new items, the Comment mode the shape section, and a selected
// paragraph the text section; all of them edit the same properties.
#pragma once

#include <QStringList>
#include <QWidget>

namespace orvik {

class Binder;

// The font menu's items: the current family first when it is not exactly one of the installed
// families (so an absent "Arial" stays visible and selected), then every installed family.
QStringList fontMenuItems(const QString& current, const QStringList& installed);

QWidget* makeTextStyle(Binder& binder);
QWidget* makeShapeStyle(Binder& binder);

}  // namespace orvik
