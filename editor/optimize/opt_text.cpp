/*
 * Turns reply numbers and JSON fields into the texts and bar widths that the dialog shows, keeping
 * nothing between calls. Page counts and saved sizes go through wholeNumber() first, so odd values
 * become 0 before they reach a text or the percentage.
 */
#include "optimize/opt_text.h"

#include <QLocale>
#include <cmath>

#include "base/values.h"

namespace orvik {

long long wholeNumber(double v) {
    // The limit lies just under 2^63, about 9.22e18; casting a double beyond the range of long
    // long is undefined.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return (long long)std::trunc(v);
}

QString sizeLine(const Json& space) {
    return QStringLiteral("Now ") + byteString(num(member(space, "total"))) + QStringLiteral("  ·  PDF ") +
           str(member(space, "version")) + QStringLiteral("  ·  ") +
           QString::number(wholeNumber(num(member(space, "pages")))) + QStringLiteral(" pages");
}

long long reductionPercent(double before, double after) {
    // Written as a negation so that a NaN size also gives 0. From 200 to 150 the result is (1 -
    // 0.75) * 100 = 25.
    if (!(before > 0)) return 0;
    const double r = std::round((1 - after / before) * 100);  // std::round rounds halves away from zero
    return std::isfinite(r) ? (long long)r : 0;
}

QStringList optimizeReport(const Json& reply) {
    const double before = wholeNumber(num(member(reply, "before")));
    const double after = wholeNumber(num(member(reply, "after")));
    QString first = byteString(before) + QStringLiteral(" → ") + byteString(after);
    if (before > after) first += QStringLiteral("  (−%1%)").arg(reductionPercent(before, after));
    QStringList lines{first};
    auto texts = [&](const char* key) {
        QStringList out;
        const Json* list = member(reply, key);
        if (!list || !list->is_array()) return out;
        for (const Json& item : *list) {
            // One element that is not a string drops the whole list, not just that element.
            if (!item.is_string()) return QStringList();
            out << str(item);
        }
        return out;
    };
    const QStringList report = texts("report"), notes = texts("notes");
    if (!report.isEmpty()) {
        lines << QString();
        for (const QString& r : report) lines << QStringLiteral("• ") + r;
    }
    if (!notes.isEmpty()) {
        lines << QString();
        for (const QString& n : notes) lines << QStringLiteral("Note: ") + n;
    }
    return lines;
}

QString percentText(double percent) {
    return QString::number(percent, 'f', 1) + u'%';
}

double barWidth(double percent) {
    // The negated test also sends NaN to 1.
    if (!(percent >= 1)) return 1;
    return std::min(percent, 100.0);
}

}  // namespace orvik
