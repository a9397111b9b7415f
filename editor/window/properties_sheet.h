// The Document Properties sheet: the document's page count, size and first page size, who made it,
// and its title, author, subject and keywords to edit.
#pragma once

#include <QString>
#include <functional>

#include "base/json.h"

class QWidget;

namespace orvik {

class PropertiesSheet {
public:
    // The four metadata keys, top to bottom.
    static const char* const keys[4];

    // Shows the sheet for a "doc.info" reply on window and returns at once. "Save" calls save once
    // with {key: text as typed} for all four keys, changed or not; "Cancel" calls nothing.
    static void show(QWidget* window, const Json& info, std::function<void(Json)> save);

    // "2 pages · 14 KB · 595 × 842 pt\nCreated with: <creator> <producer>" for a "doc.info" reply.
    static QString informativeText(const Json& info);
};

}  // namespace orvik
