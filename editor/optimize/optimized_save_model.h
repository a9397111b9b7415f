// The state of one open "Save as Optimized PDF" dialog: the settings being edited, the engine's
// presets and the user's own, the panel on show, the fonts and space reports and whether a save
// runs. It works out which preset the settings equal (so the picker follows every edit) and keeps
// the user presets in the settings store. GUI thread only; one model per opening of the dialog.
#pragma once

#include <wire/opt_settings.h>

#include <QObject>
#include <QString>
#include <optional>
#include <vector>

#include "base/json.h"
#include "optimize/opt_panel.h"

namespace orvik {

// A field of the settings, for the controls that edit exactly one: a function giving the field of
// a settings value, e.g. [](wire::OptSettings& s) -> bool& { return s.images.enabled; }.
template <class T>
using OptField = T& (*)(wire::OptSettings&);

// A report the engine is asked for when the dialog opens: waiting, its reply, or why it failed.
struct OptReport {
    enum class State { Waiting, Ready, Failed } state = State::Waiting;
    Json value;     // the reply (fonts: the "fonts" list; space: the whole reply)
    QString error;  // the engine's message when it failed
};

class OptimizedSaveModel : public QObject {
    Q_OBJECT
public:
    // The settings keys of the user presets (a JSON list of {"title", "settings"} kept as one
    // text) and of the preset of the last optimised save.
    static const char* const customKey;
    static const char* const lastPresetKey;

    explicit OptimizedSaveModel(QObject* parent = nullptr);

    const std::optional<wire::OptSettings>& settings() const { return settings_; }
    void setSettings(const wire::OptSettings& s);
    // Changes the settings through f, as one change; nothing while there are no settings.
    void edit(const std::function<void(wire::OptSettings&)>& f);
    template <class T>
    void set(OptField<T> field, const T& value) {
        edit([field, &value](wire::OptSettings& s) { field(s) = value; });
    }

    const std::vector<wire::OptPreset>& presets() const { return presets_; }
    const std::vector<wire::OptPreset>& custom() const { return custom_; }
    // The engine presets arrived (or could not be had: error is the engine's message).
    void setPresets(std::vector<wire::OptPreset> presets);
    void setPresetsFailed(const QString& error);
    const QString& presetsError() const { return presetsError_; }

    OptPanel panel() const { return panel_; }
    void setPanel(OptPanel p);

    const OptReport& fonts() const { return fonts_; }
    const OptReport& space() const { return space_; }
    void setFonts(OptReport r);
    void setSpace(OptReport r);

    bool running() const { return running_; }
    const QString& status() const { return status_; }
    // Running shows "Optimizing…"; ending clears the status.
    void setRunning(bool running);

    // The id of the first preset (engine presets, then the user's) whose settings equal the
    // current ones; "custom" when none does; "" while there are no settings.
    QString presetID() const;
    // The note of that preset, else the custom-mix note.
    QString presetNote() const;
    // Takes the settings of the first preset with that id; "custom" and "" change nothing.
    void apply(const QString& presetID);

    // Re-reads the user presets from the settings store.
    void loadCustom();
    // Stores the current settings as a user preset under title (replacing one of that exact title,
    // and moving it last); nothing while there are no settings.
    void saveCustom(const QString& title);
    // Removes every stored user preset with the title of id ("user:" + title); other ids do nothing.
    void deleteCustom(const QString& id);

    // The settings to show first: the stored last preset ("standard" when none), searched in the
    // engine presets then the user's, else the first engine preset, else none.
    std::optional<wire::OptSettings> firstChoice() const;

signals:
    // Any field changed.
    void changed();

private:
    std::vector<const wire::OptPreset*> candidates() const;

    std::optional<wire::OptSettings> settings_;
    std::vector<wire::OptPreset> presets_, custom_;
    QString presetsError_;
    OptPanel panel_ = OptPanel::Images;
    OptReport fonts_, space_;
    bool running_ = false;
    QString status_;
};

}  // namespace orvik
