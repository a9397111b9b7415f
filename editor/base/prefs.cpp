/*
 * Reads and writes the author name in the user's settings, falling back to the system account's
 * name while none was ever stored.
 */
#include "base/prefs.h"

#include <pwd.h>
#include <unistd.h>

#include <QSettings>

namespace orvik {

namespace {

// The account's full name (GECOS up to the first comma), else the login name.
QString fullUserName() {
    if (const passwd* pw = ::getpwuid(::getuid())) {
        // "Ann Lee,Room 4" gives "Ann Lee"; an empty or missing entry falls through to the login
        // name.
        const QString gecos = QString::fromLocal8Bit(pw->pw_gecos ? pw->pw_gecos : "").section(u',', 0, 0).trimmed();
        if (!gecos.isEmpty()) return gecos;
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return qEnvironmentVariable("USER");
}

}  // namespace

QString Prefs::author() {
    QSettings s(QStringLiteral("Orvik"), QStringLiteral("Orvik PDF Editor"));
    if (!s.contains(QStringLiteral("author"))) return fullUserName();
    return s.value(QStringLiteral("author")).toString();
}

void Prefs::setAuthor(const QString& name) {
    QSettings s(QStringLiteral("Orvik"), QStringLiteral("Orvik PDF Editor"));
    s.setValue(QStringLiteral("author"), name);
}

}  // namespace orvik
