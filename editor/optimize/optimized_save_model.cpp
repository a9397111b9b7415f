/*
 * Holds the dialog's state and announces changes through changed(), which carries no detail, so a
 * listener reads the state again. Which preset is in use is not stored: presetID() finds it by
 * comparing the settings with candidates(), the engine presets followed by the user's. User
 * presets travel from settings_ through JSON text in QSettings and back into custom_ by way of
 * loadCustom(), which has to run before they can be found.
 */
#include "optimize/optimized_save_model.h"

#include <QSettings>

#include "base/values.h"

namespace orvik {

const char* const OptimizedSaveModel::customKey = "optimizerCustomSettings";
const char* const OptimizedSaveModel::lastPresetKey = "optimizerLastPreset";

namespace {

const QString kCustomId = QStringLiteral("custom");
const QString kUserPrefix = QStringLiteral("user:");

// The stored user presets, as stored: a JSON list (anything else reads as an empty one). Elements
// that are not presets stay in it, so that saving and deleting never lose what they do not show.
Json storedList() {
    const QVariant v = QSettings().value(QLatin1String(OptimizedSaveModel::customKey));
    if (v.typeId() != QMetaType::QString) return Json::array();
    // The last argument turns parse exceptions off; malformed text gives a discarded value, which
    // is not an array.
    Json list = Json::parse(v.toString().toStdString(), nullptr, false);
    return list.is_array() ? list : Json::array();
}

void store(const Json& list) {
    QSettings().setValue(QLatin1String(OptimizedSaveModel::customKey), QString::fromStdString(list.dump()));
}

// The title of a stored element; nullopt for an element that is not an object.
std::optional<QString> storedTitle(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    return str(member(entry, "title"));
}

// The stored list without the presets titled title.
Json without(const Json& list, const QString& title) {
    Json kept = Json::array();
    // An element without a title compares as nullopt, which differs from any title, so it is kept.
    for (const Json& entry : list)
        if (storedTitle(entry) != title) kept.push_back(entry);
    return kept;
}

}  // namespace

OptimizedSaveModel::OptimizedSaveModel(QObject* parent) : QObject(parent) {}

void OptimizedSaveModel::setSettings(const wire::OptSettings& s) {
    settings_ = s;
    emit changed();
}

void OptimizedSaveModel::edit(const std::function<void(wire::OptSettings&)>& f) {
    if (!settings_) return;
    f(*settings_);
    // One signal follows however many fields f wrote, so listeners never see a half-made change.
    emit changed();
}

void OptimizedSaveModel::setPresets(std::vector<wire::OptPreset> presets) {
    presets_ = std::move(presets);
    // Presets that arrive after a failure clear its message, since the error text is what marks
    // the failure.
    presetsError_.clear();
    emit changed();
}

void OptimizedSaveModel::setPresetsFailed(const QString& error) {
    presetsError_ = error;
    emit changed();
}

void OptimizedSaveModel::setPanel(OptPanel p) {
    // Choosing the panel already on show sends no signal and so causes no needless refresh.
    if (p == panel_) return;
    panel_ = p;
    emit changed();
}

void OptimizedSaveModel::setFonts(OptReport r) {
    fonts_ = std::move(r);
    emit changed();
}

void OptimizedSaveModel::setSpace(OptReport r) {
    space_ = std::move(r);
    emit changed();
}

void OptimizedSaveModel::setRunning(bool running) {
    running_ = running;
    status_ = running ? QStringLiteral("Optimizing…") : QString();
    emit changed();
}

// The pointers lead into presets_ and custom_ and are valid only until either list is replaced, so
// callers use them at once and do not keep them.
std::vector<const wire::OptPreset*> OptimizedSaveModel::candidates() const {
    std::vector<const wire::OptPreset*> out;
    for (const auto& p : presets_) out.push_back(&p);
    for (const auto& p : custom_) out.push_back(&p);
    return out;
}

QString OptimizedSaveModel::presetID() const {
    if (!settings_) return {};
    // The first match wins: a user preset equal to an engine preset is reported under the engine's
    // id.
    for (const wire::OptPreset* p : candidates())
        if (p->settings == *settings_) return QString::fromStdString(p->id);
    return kCustomId;
}

QString OptimizedSaveModel::presetNote() const {
    const std::string id = presetID().toStdString();
    for (const wire::OptPreset* p : candidates())
        if (p->id == id) return QString::fromStdString(p->note);
    return QStringLiteral("Your own mix of settings. Save Settings… keeps it for next time.");
}

void OptimizedSaveModel::apply(const QString& presetID) {
    const std::string id = presetID.toStdString();
    for (const wire::OptPreset* p : candidates()) {
        if (p->id == id) {
            setSettings(p->settings);
            // Leaves the loop at once, because a listener of changed() could replace the lists
            // these pointers lead into.
            return;
        }
    }
}

void OptimizedSaveModel::loadCustom() {
    std::vector<wire::OptPreset> list;
    for (const Json& entry : storedList()) {
        const std::optional<QString> title = storedTitle(entry);
        // Elements that are no objects or whose settings do not decode are skipped here but remain
        // in the store.
        if (!title) continue;
        const Json* stored = member(entry, "settings");
        std::optional<wire::OptSettings> s = stored ? wire::decodeSettings(*stored) : std::nullopt;
        if (!s) continue;
        // The id is built from the title, so "Draft" becomes "user:Draft"; deleteCustom() cuts the
        // prefix off again to find the title.
        list.push_back({(kUserPrefix + *title).toStdString(), title->toStdString(),
                        QStringLiteral("Your saved settings “%1”.").arg(*title).toStdString(), std::move(*s)});
    }
    custom_ = std::move(list);
    emit changed();
}

void OptimizedSaveModel::saveCustom(const QString& title) {
    if (!settings_) return;
    Json list = without(storedList(), title);
    list.push_back({{"title", title.toStdString()}, {"settings", wire::encodeSettings(*settings_)}});
    store(list);
    // Reading the store back fills custom_ by the same decoding as at any other load, and sends
    // changed().
    loadCustom();
}

void OptimizedSaveModel::deleteCustom(const QString& id) {
    // Engine ids and "custom" stop here, so a caller may pass whatever presetID() returns.
    if (!id.startsWith(kUserPrefix)) return;
    store(without(storedList(), id.mid(kUserPrefix.size())));
    loadCustom();
}

std::optional<wire::OptSettings> OptimizedSaveModel::firstChoice() const {
    const QVariant stored = QSettings().value(QLatin1String(lastPresetKey));
    // "standard" stands in only when the key is absent. A stored id that no longer exists, such as
    // that of a deleted user preset, falls through to the first engine preset.
    const std::string wanted = stored.isValid() ? stored.toString().toStdString() : std::string("standard");
    for (const wire::OptPreset* p : candidates())
        if (p->id == wanted) return p->settings;
    if (!presets_.empty()) return presets_.front().settings;
    return std::nullopt;
}

}  // namespace orvik
