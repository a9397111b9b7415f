// What the inspector panel asks of the window that hosts it: choosing a tool, running the palette's
// commands, the page count for the link page stepper, and a file for a link. The document window
// implements it; tests may stand in for it.
#pragma once

#include <QString>
#include <optional>

#include "model/tool.h"

class QWidget;

namespace orvik {

struct ToolEntry;

class InspectorHost {
public:
    virtual ~InspectorHost() = default;
    // Chooses the tool the way the window does (commits an open editor, clears the selection, and
    // for a markup tool marks the selected text at once); the panel never writes the tool itself.
    virtual void setTool(Tool t) = 0;
    // Whether the palette's command entry can run now (nothing answers a command that is not built,
    // and most commands wait while the document is busy).
    virtual bool canRun(const ToolEntry& entry) const = 0;
    virtual void run(const ToolEntry& entry) = 0;
    // Pages of the open document; 0 without one.
    virtual int pageCount() const = 0;
    // A file the user picks for a link target; nullopt when cancelled.
    virtual std::optional<QString> chooseLinkFile(QWidget* parent) = 0;
};

}  // namespace orvik
