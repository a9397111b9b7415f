// What a document window is for at the moment; the raw value is the View menu item's tag.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace orvik {

enum class Mode { view = 0, edit = 1, comment = 2, forms = 3, links = 4, pages = 5 };

inline constexpr std::array<Mode, 6> allModes{Mode::view,  Mode::edit,  Mode::comment,
                                              Mode::forms, Mode::links, Mode::pages};

// The mode of raw value 0 to 5; nullopt for any other number (callers fall back to view).
inline std::optional<Mode> modeFromRaw(long long raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return Mode(raw);
}

inline int rawValue(Mode m) {
    return int(m);
}

inline QString title(Mode m) {
    static const char* titles[] = {"View", "Edit", "Comment", "Forms", "Links", "Pages"};
    return QString::fromLatin1(titles[int(m)]);
}

// Symbol name of the mode's icon.
inline QString icon(Mode m) {
    static const char* icons[] = {"eye",  "pencil.line",    "text.bubble", "list.bullet.rectangle",
                                  "link", "square.grid.2x2"};
    return QString::fromLatin1(icons[int(m)]);
}

}  // namespace orvik
