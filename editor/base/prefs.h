// The user's preferences, in QSettings ("Orvik" / "Orvik PDF Editor").
#pragma once

#include <QString>

namespace orvik {

namespace Prefs {

// The comment author name: the stored text (the empty text included), else the user's full name.
QString author();
void setAuthor(const QString& name);

}  // namespace Prefs

}  // namespace orvik
