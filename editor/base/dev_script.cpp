#include "base/dev_script.h"

#include <errno.h>
#include <unistd.h>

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

}  // namespace orvik
