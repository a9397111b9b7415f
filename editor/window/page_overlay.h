// What the window asks of the layer drawn over the pages (the item editor): the window holds it
// through this interface, so the inspector's actions and the crop command reach it without the
// window depending on it. Until one is attached, the window answers these itself where it can
// (deselecting, deleting the selection) and leaves the rest undone.
#pragma once

#include <optional>
#include <vector>

#include "base/values.h"
#include "model/selection.h"

namespace orvik {

class PageOverlay {
public:
    virtual ~PageOverlay() = default;
    // The in-place text editor is open.
    virtual bool isEditingText() const = 0;
    // Sends what is typed in the open text editor (its own edit) and closes it.
    virtual void commitEditor() = 0;
    // The entries of the inspector's text style that differ from what the paragraph has.
    virtual Json changedStyle(const Json& paragraph) = 0;
    // Opens the in-place text editor over the selected paragraph.
    virtual void editParagraph() = 0;
    // Arms cropping of the given objects on page.
    virtual void startCrop(int page, const std::vector<Json>& objects) = 0;
    // Shows a selection, or none.
    virtual void select(const std::optional<Selection>& selection) = 0;
    // Selects again the item at rect on page once the new version's items are loaded.
    virtual void reselect(int page, const PdfRect& rect) = 0;
    // Sends the deletion of whatever is selected.
    virtual void deleteSelection() = 0;
    // The mode or tool changed.
    virtual void modeChanged() = 0;
};

}  // namespace orvik
