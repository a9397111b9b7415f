// The organiser's actions, the targets of the Pages mode's tools: each runs the window's page
// operation on the selected pages, or at the place after them.
#include "base/alerts.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"

namespace orvik {

int Organizer::insertionIndex() const {
    std::vector<int> pages = selected();
    // The selection is ascending, so back() is its highest page: with pages 1 and 4 selected the
    // index is 5, and the gap between them plays no part.
    return pages.empty() ? grid_->model()->rowCount() : pages.back() + 1;
}

// The empty optional is the signal to stop, so a list that is returned holds at least one page and
// the callers need no check of their own.
std::optional<std::vector<int>> Organizer::needSelection() const {
    std::vector<int> pages = selected();
    if (!pages.empty()) return pages;
    Alerts::info(QStringLiteral("Select one or more pages first (Ctrl-click to pick several)."),
                 QStringLiteral("No pages selected"), &controller_);
    return std::nullopt;
}

void Organizer::insertBlank() {
    controller_.insertBlankPage(insertionIndex());
}
void Organizer::insertFile() {
    // The index is fixed before the file panel opens.
    controller_.insertPagesFromFile(insertionIndex());
}
void Organizer::replace() {
    if (auto pages = needSelection()) controller_.replacePages(*pages);
}
void Organizer::rotateLeft() {
    // Counter-clockwise is the negative angle, as in the page menu's entry.
    if (auto pages = needSelection()) controller_.rotatePages(*pages, -90);
}
void Organizer::rotateRight() {
    if (auto pages = needSelection()) controller_.rotatePages(*pages, 90);
}
void Organizer::crop() {
    // No selection is asked for or handed over.
    controller_.startCrop();
}
void Organizer::extract() {
    if (auto pages = needSelection()) controller_.extractPages(*pages);
}
void Organizer::split() {
    // Works on the whole document, so it runs with nothing selected.
    controller_.splitDocument();
}
void Organizer::duplicate() {
    if (auto pages = needSelection()) controller_.duplicatePages(*pages);
}
void Organizer::deletePages() {
    // The controller refuses to delete every page and asks for confirmation, so neither is done
    // here.
    if (auto pages = needSelection()) controller_.deletePages(*pages);
}
void Organizer::trimMargins() {
    if (auto pages = needSelection()) controller_.trimMargins(*pages);
}
void Organizer::saveImages() {
    if (auto pages = needSelection()) controller_.savePagesAsImages(*pages);
}

}  // namespace orvik
