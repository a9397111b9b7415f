// The question before splitting a document: every N pages, typed page ranges, or one PDF per
// top-level bookmark. A window-modal sheet; the done step gets the engine's split arguments.
#pragma once

#include <QString>
#include <functional>
#include <variant>

#include "base/json.h"

class QWidget;

namespace orvik {

class SplitSheet {
public:
    enum Kind { everyN = 0, ranges = 1, bookmarks = 2 };

    // Shows the sheet on window and returns at once. "Split…" with a valid choice calls done once,
    // on the GUI thread, with exactly one of {"every": n}, {"ranges": [[first, last], ...]} (1-based,
    // inclusive) or {"bookmarks": true}; an invalid choice shows an error and calls nothing, and so
    // does "Cancel".
    static void show(QWidget* window, int pageCount, std::function<void(Json)> done);

    // The arguments of a choice, or the error to show: "Every N pages" takes a whole number above
    // 0; "Page ranges" keeps "n" (n > 0) as [n, n] and "a-b" (1 <= a <= b) as [a, min(b, pageCount)]
    // and skips every other part.
    static std::variant<Json, QString> arguments(Kind kind, const QString& text, int pageCount);
};

}  // namespace orvik
