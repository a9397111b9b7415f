/*
 * Maps each optimiser panel to its id, title and icon through one table, and finds a panel again
 * from its id by an exact, case-sensitive comparison.
 */
#include "optimize/opt_panel.h"

namespace orvik {

namespace {

struct PanelText {
    const char* id;
    const char* title;
    const char* icon;
};

const PanelText& text(OptPanel p) {
    static const PanelText texts[] = {
        {"images", "Images", "photo"},           {"fonts", "Fonts", "textformat"},
        {"objects", "Discard Objects", "trash"}, {"user", "Discard User Data", "person.crop.circle.badge.xmark"},
        {"clean", "Clean Up", "sparkles"},       {"space", "Audit Space Usage", "chart.bar.xaxis"}};
    // The panel's numeric value is the row index, so the rows must keep the order of the OptPanel
    // values.
    return texts[int(p)];
}

}  // namespace

QString optPanelId(OptPanel p) {
    return QString::fromLatin1(text(p).id);
}

std::optional<OptPanel> optPanelFromId(const QString& id) {
    for (OptPanel p : kOptPanels)
        if (id == QLatin1String(text(p).id)) return p;
    return std::nullopt;
}

QString optPanelTitle(OptPanel p) {
    return QString::fromLatin1(text(p).title);
}

QString optPanelIcon(OptPanel p) {
    return QString::fromLatin1(text(p).icon);
}

}  // namespace orvik
