// A window that answers menu and toolbar actions. Menu items name their action as a selector
// string ("detectLinks:", "switchMode:" with a tag); the menu sends it to the active window when
// that window implements this interface (the document window does), so every window's actions call
// its own controller.
#pragma once

#include <QString>

namespace orvik {

class ActionTarget {
public:
    virtual ~ActionTarget() = default;
    // True when the action can run now (the menu item is enabled).
    virtual bool validateAction(const QString& action, int tag) = 0;
    virtual void performAction(const QString& action, int tag) = 0;
    // True when the item shows a check mark (the current mode, the display mode).
    virtual bool isActionChecked(const QString& /*action*/, int /*tag*/) { return false; }
};

}  // namespace orvik
