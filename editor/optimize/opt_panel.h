// The six panels of the optimised-save dialog's sidebar, in the order it lists them.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace orvik {

enum class OptPanel { Images, Fonts, Objects, User, Clean, Space };

inline constexpr std::array<OptPanel, 6> kOptPanels = {OptPanel::Images, OptPanel::Fonts, OptPanel::Objects,
                                                       OptPanel::User,   OptPanel::Clean, OptPanel::Space};

// "images", "fonts", "objects", "user", "clean", "space".
QString optPanelId(OptPanel p);
// The panel whose id is exactly text (letter case counts); nullopt for any other text.
std::optional<OptPanel> optPanelFromId(const QString& text);
QString optPanelTitle(OptPanel p);
// The symbol name of its sidebar icon.
QString optPanelIcon(OptPanel p);

}  // namespace orvik
