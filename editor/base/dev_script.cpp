#include "base/dev_script.h"

#include <errno.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

namespace orvik {

bool DevScript::active() {
    return qEnvironmentVariableIsSet("ORVIK_DEVSCRIPT");
}

void DevScript::log(const QString& text) {
    const QByteArray bytes = (QStringLiteral("devscript: ") + text).toUtf8() + '\n';
    // One write keeps the line whole beside the engine's own lines on the same descriptor; a pipe
    // takes a line this short at once, so the loop only finishes what a signal cut short.
    const char* at = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(2, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= size_t(n);
    }
}

namespace {

QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

void noAnswer(const QString& variable) {
    DevScript::log(QStringLiteral("ERROR No file chooser under automation: set %1 to answer it").arg(variable));
}

}  // namespace

QStringList DevScript::openAnswer() {
    const QString value = qEnvironmentVariable("ORVIK_OPEN_FROM");
    QStringList files;
    for (const QString& path : value.split(QDir::listSeparator(), Qt::SkipEmptyParts)) files << absolute(path);
    if (files.isEmpty()) noAnswer(QStringLiteral("ORVIK_OPEN_FROM"));
    return files;
}

std::optional<QString> DevScript::saveAnswer(const QString& proposed) {
    const QString value = qEnvironmentVariable("ORVIK_SAVE_TO");
    if (!value.isEmpty()) return absolute(value);
    if (!proposed.isEmpty()) return absolute(proposed);
    noAnswer(QStringLiteral("ORVIK_SAVE_TO"));
    return std::nullopt;
}

std::optional<QString> DevScript::folderAnswer() {
    const QString value = qEnvironmentVariable("ORVIK_FOLDER_TO");
    if (!value.isEmpty()) return absolute(value);
    noAnswer(QStringLiteral("ORVIK_FOLDER_TO"));
    return std::nullopt;
}

}  // namespace orvik
