#include "automation/key_codes.h"

#include <utility>

namespace orvik::devscript {

std::optional<Qt::Key> qtKeyOf(int code) {
    static constexpr std::pair<int, Qt::Key> table[] = {
        {36, Qt::Key_Return},     // Return: edit the selected paragraph
        {76, Qt::Key_Enter},      // Enter on the keypad: the same
        {51, Qt::Key_Backspace},  // Delete (backwards): delete the selection
        {117, Qt::Key_Delete},    // Forward Delete: the same
        {53, Qt::Key_Escape},     // Escape: clear the selection
        {123, Qt::Key_Left},      // arrows: move the selection by one point
        {124, Qt::Key_Right},    {125, Qt::Key_Down}, {126, Qt::Key_Up},
    };
    for (const auto& [number, key] : table) {
        if (number == code) return key;
    }
    return std::nullopt;
}

}  // namespace orvik::devscript
