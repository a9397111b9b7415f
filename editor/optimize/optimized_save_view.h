// The "Save as Optimized PDF" dialog's contents for one model: the header with the size line, the
// "Settings:" picker, "Save Settings…", "Delete" and the compatibility picker; the sidebar of the
// six panels beside the panel on show; the footer with the status and the buttons. Everything
// shown is read from the model whenever it changes.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "optimize/optimized_save_model.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace orvik {

class OptPanelPage;

class OptimizedSaveView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> close;  // "Cancel"
        std::function<void()> save;   // "Save…"
        std::function<void()> stop;   // "Stop", while a save runs
    };
    OptimizedSaveView(OptimizedSaveModel* model, Actions actions, QWidget* parent = nullptr);

    OptimizedSaveModel* model() const { return model_; }
    QComboBox* presetPicker() const { return presets_; }
    QComboBox* compatPicker() const { return compat_; }
    QPushButton* saveSettingsButton() const { return saveSettings_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* stopButton() const { return stop_; }
    QListWidget* sidebar() const { return sidebar_; }
    OptPanelPage* page(OptPanel p) const { return pages_[int(p)]; }
    // The panel area's scroll area for a panel (what shows it on screen).
    QWidget* pageArea(OptPanel p) const;
    QLabel* sizeLineLabel() const { return sizeLine_; }
    QLabel* noteLabel() const { return note_; }
    // True while the sidebar and panels are on show (the settings have arrived).
    bool showsPanels() const;

    // "Save Settings…": asks for a name and keeps the settings under it, trimmed of spaces and tabs.
    void saveSettings();
    // The name as kept: spaces, tabs and other space separators trimmed, line breaks kept.
    static QString trimmedName(const QString& name);

private:
    void refresh();
    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildFooter();

    OptimizedSaveModel* model_;
    Actions actions_;
    QLabel *sizeLine_, *note_, *loadingMessage_, *status_, *footerText_;
    QComboBox *presets_, *compat_;
    QWidget *compatBox_, *loadingBusy_, *runningBusy_;
    QPushButton *saveSettings_, *delete_, *cancel_, *save_, *stop_;
    QStackedWidget *body_, *panelStack_;
    QListWidget* sidebar_;
    std::array<OptPanelPage*, 6> pages_{};
};

}  // namespace orvik
