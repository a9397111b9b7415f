// The question of the Replace Colour command: the colour to find (preset from the selection), the
// colour to put instead, how close a colour must be to count, and whether all pages or only the
// page shown change. A window-modal sheet; the window sends the answer as "objects.replace_color".
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace orvik {

class ReplaceColorSheet {
public:
    // The answer: the two colours as "#RRGGBB", the closeness (0 to 0.25), and the pages (absent
    // for all pages, else the one page that was on screen).
    using Done = std::function<void(const QString& find, const QString& replace, double closeness,
                                    const std::optional<std::vector<int>>& pages)>;
    // Shows the sheet on window with from in the "Find" well, for the 0-based page current, and
    // returns at once; "Replace" calls done once, "Cancel" calls nothing.
    static void show(QWidget* window, const QColor& from, int current, Done done);
};

}  // namespace orvik
