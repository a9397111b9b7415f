// The palette at the top of the inspector: for the current mode a grid of tools (what a click or
// drag on the page makes or picks) above a grid of actions (commands run at once). Built once per
// mode; the selected tool and the actions' enabled states follow the model and the window.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <vector>

#include "model/inspector.h"

namespace orvik {

class InspectorHost;

// One entry of the palette: a tool, or a command of the window (by its action id and tag) or of
// the window's page organiser (by method name).
struct ToolEntry {
    QString title;
    QString icon;  // symbol name
    std::optional<Tool> tool;
    QString command;
    int tag = 0;
    bool organizer = false;
};

struct ToolTable {
    std::vector<ToolEntry> tools;
    std::vector<ToolEntry> actions;
};

// The palette's fixed table for a mode.
ToolTable toolEntries(Mode mode);

// One palette button: symbol above its title, broken between words onto as many lines as the
// tile's width needs, on a rounded tile, drawn selected when it is the current tool.
class ToolTile : public QAbstractButton {
    Q_OBJECT
public:
    ToolTile(const ToolEntry& entry, QWidget* parent = nullptr);
    const ToolEntry& entry() const { return entry_; }
    void setSelected(bool on);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    // The title's lines as laid out for a width: broken between words only, two at most.
    QStringList titleLines(int width) const;
    // The font the title is drawn in.
    static QFont titleFont();
    // The room a title line has in a tile of that width.
    static int lineRoom(int width) { return std::max(10, width - 4); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    ToolEntry entry_;
    bool selected_ = false;
};

class ToolsPanel : public QWidget {
    Q_OBJECT
public:
    ToolsPanel(Inspector* model, InspectorHost* host, QWidget* parent = nullptr);
    // The tiles of the mode shown, tools first.
    std::vector<ToolTile*> tiles() const;
    ToolTile* tile(const QString& title, bool tool) const;
    // Recomputes which actions can run (the window calls it when its commands' states change).
    void refreshActions();
    void setHost(InspectorHost* host) { host_ = host; }

private:
    QWidget* page(Mode m);
    void showMode();
    void clicked(ToolTile* tile);

    Inspector* model_;
    InspectorHost* host_;
    std::vector<QWidget*> pages_;  // one per mode, made when first shown
    std::vector<std::vector<ToolTile*>> tiles_;
};

}  // namespace orvik
