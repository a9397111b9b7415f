// The inspector column of a document window: the mode's title, its tool palette, and either the
// selected item's header and panel or the mode's defaults (help texts and the style new items
// get). Built once; modes, selections and model changes show, hide and refill rows, so a field
// keeps the focus and its cursor while the user types.
#pragma once

#include <QScrollArea>
#include <array>

#include "model/inspector.h"

class QLabel;
class QLineEdit;

namespace orvik {

class Binder;
class InspectorHost;
class ToolsPanel;
class SelectionPanel;

// The header above a selected item's panel ("Text", "Picture", "Sticky Note", "Field · Combo"...).
QString selectionHeader(const Selection& s);
// A stamp name as the menu shows it ("NotForPublicRelease" as "Not For Public Release").
QString stampTitle(const QString& name);
// The 14 standard stamp names, in menu order.
const QStringList& stampNames();

class InspectorView : public QScrollArea {
    Q_OBJECT
public:
    InspectorView(Inspector* model, InspectorHost* host, QWidget* parent = nullptr);
    ~InspectorView() override;

    Inspector* model() const { return model_; }
    ToolsPanel* tools() const { return tools_; }
    // The defaults of a mode (its container; rows are its children).
    QWidget* defaults(Mode m) const { return defaults_[size_t(rawValue(m))]; }
    QLabel* titleLabel() const { return title_; }
    QLabel* headerLabel() const { return header_; }
    // From now on nothing is asked of the host (it is going away before the column).
    void detachHost();

private:
    QWidget* makeDefaults(Mode m);
    void refresh();

    Inspector* model_;
    InspectorHost* host_;
    Binder* binder_;
    QLabel* title_;
    ToolsPanel* tools_;
    QLabel* header_;
    SelectionPanel* selection_;
    std::array<QWidget*, 6> defaults_{};
};

}  // namespace orvik
