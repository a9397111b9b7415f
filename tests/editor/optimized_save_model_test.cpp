// The optimised-save dialog's model, texts and panels without a document: presets matched and
// applied, user presets kept in the settings store, and every control writing exactly its own
// field. The settings come from the real engine's own presets, and the broken ones are made from
// them by removing or retyping each key in turn.
#include "optimize/optimized_save_model.h"

#include <gtest/gtest.h>
#include <wire/opt_settings.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "alert_recorder.h"
#include "engine/engine.h"
#include "optimize/opt_panels.h"
#include "optimize/opt_text.h"
#include "optimize/opt_widgets.h"
#include "optimize/optimized_save_view.h"
#include "wire/commands.h"

using orvik::Json;
using orvik::OptimizedSaveModel;
using wire::OptPreset;
using wire::OptSettings;

namespace {

// The engine's presets, asked once per process.
const std::vector<OptPreset>& enginePresets() {
    // The static is filled by the first caller and reused afterwards, so the engine answers the
    // request once per process. The vector is never changed after that, which lets tests hold
    // references into it.
    static const std::vector<OptPreset> presets = [] {
        std::vector<OptPreset> out;
        const Json reply = orvik::Engine::shared().callSync(wire::cmd::optimizePresets, Json::object(), 60);
        for (const Json& p : reply.at("presets"))
            out.push_back({p.at("id"), p.at("title"), p.at("note"), *wire::decodeSettings(p.at("settings"))});
        return out;
    }();
    return presets;
}

// Returns a reference into the cached list above, so it stays valid for the whole run. A missing
// "standard" preset throws, which fails the calling test with a clear message instead of letting
// it compare against some other preset.
const OptPreset& standard() {
    for (const OptPreset& p : enginePresets())
        if (p.id == "standard") return p;
    throw std::runtime_error("the engine has no standard preset");
}

// Every key path of a JSON object, depth first.
void paths(const Json& j, const std::string& prefix, std::vector<std::string>& out) {
    // A parent goes in before its children: {"clean": {"web_view": true}} gives "/clean", then
    // "/clean/web_view". Arrays count as single values and are not entered. Keys are joined
    // without escaping, so the results work as JSON pointers as long as no key contains a slash or
    // a tilde.
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string p = prefix + "/" + it.key();
        out.push_back(p);
        if (it->is_object()) paths(*it, p, out);
    }
}

std::vector<std::string> allPaths(const Json& j) {
    std::vector<std::string> out;
    paths(j, "", out);
    return out;
}

// The key paths whose values differ between two encoded settings.
std::vector<std::string> changedPaths(const OptSettings& a, const OptSettings& b) {
    // Comparing the encoded form finds a difference in whichever field it is, without a list of
    // fields to keep up to date here. The paths of both sides are merged, so a key present only in
    // b is reported too.
    const Json ja = wire::encodeSettings(a), jb = wire::encodeSettings(b);
    std::vector<std::string> out, keys = allPaths(ja);
    for (const std::string& p : allPaths(jb))
        if (std::find(keys.begin(), keys.end(), p) == keys.end()) keys.push_back(p);
    for (const std::string& p : keys) {
        const Json::json_pointer ptr(p);
        const bool inA = ja.contains(ptr), inB = jb.contains(ptr);
        // A path present on one side only is a change by itself, and testing that first keeps at()
        // from throwing on the side that lacks it. Objects present on both sides are skipped: a
        // changed "/clean/web_view" is reported as that one path, without "/clean" beside it.
        if (inA != inB || (inA && !ja.at(ptr).is_object() && ja.at(ptr) != jb.at(ptr))) out.push_back(p);
    }
    return out;
}

// Writes the list as the model keeps it, JSON text in one string value. It replaces the whole
// list, so entries saved earlier in the same test are gone afterwards.
void storeCustom(const Json& list) {
    QSettings().setValue(QLatin1String(OptimizedSaveModel::customKey), QString::fromStdString(list.dump()));
}

// Reads the store directly rather than through the model, so tests see what would survive a
// restart. Parsing throws when nothing is stored, so call it only after something has been
// written.
Json storedCustom() {
    return Json::parse(QSettings().value(QLatin1String(OptimizedSaveModel::customKey)).toString().toStdString());
}

// Base fixture with an empty settings store around each test. The model member is built before
// SetUp clears the store, so a test that needs stored user presets writes them first and then
// calls loadCustom() itself.
class OptModel : public ::testing::Test {
protected:
    // Clearing beforehand as well as afterwards matters: a run that crashed midway never reached
    // its TearDown and may have left presets behind.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    // A model with the engine presets and the standard preset's settings.
    void withEnginePresets() {
        model.setPresets(enginePresets());
        model.setSettings(standard().settings);
    }
    OptimizedSaveModel model;
};

TEST_F(OptModel, StoredUserPresetsMissingAKeyOrWithAWrongTypeAreLeftOutAndKeptInStore) {
    const Json good = wire::encodeSettings(standard().settings);
    // Each key removed, and each value replaced by one of another type: only an absent or null
    // quality still decodes.
    for (const std::string& p : allPaths(good)) {
        // The pointer splits into the object to change and the key in it: for "/clean/web_view"
        // the parent is "/clean" and the erased key is "web_view". Whole sections such as "/clean"
        // are removed and retyped in the same way.
        const Json::json_pointer ptr(p);
        const bool quality = p.ends_with("/quality");
        std::vector<std::pair<std::string, Json>> broken;
        Json removed = good;
        removed.at(ptr.parent_pointer()).erase(ptr.back());
        broken.push_back({"removed", removed});
        const Json& v = good.at(ptr);
        for (const Json& other : {Json(true), Json(150), Json("text"), Json::array({"a"}), Json::object(), Json()}) {
            // A value of the same type would not be broken, so it is skipped. Numbers need the
            // second test because JSON tells signed, unsigned and floating numbers apart, and 150
            // could differ in type() from a stored number while still being a valid one.
            if (other.type() == v.type() || (v.is_number() && other.is_number())) continue;
            Json retyped = good;
            retyped[ptr] = other;
            broken.push_back({"as " + std::string(other.type_name()), retyped});
        }
        for (const auto& [how, settings] : broken) {
            SCOPED_TRACE(p + " " + how);
            const bool stillValid = quality && (how == "removed" || settings.at(ptr).is_null());
            storeCustom(Json::array({{{"title", "Broken"}, {"settings", settings}}}));
            model.loadCustom();
            EXPECT_EQ(model.custom().size(), stillValid ? 1u : 0u);
            // Saving another preset keeps the entry the dialog could not show.
            model.setSettings(standard().settings);
            // Saving needs current settings, hence setSettings just before. The new preset goes
            // behind the entry already stored, giving two entries. The first must equal the
            // settings exactly as written, null quality included, so the model has to keep the raw
            // JSON and not re-encode what it managed to decode.
            model.saveCustom(QStringLiteral("Other"));
            const Json stored = storedCustom();
            ASSERT_EQ(stored.size(), 2u);
            EXPECT_EQ(stored[0].at("settings"), settings);
        }
    }
}

TEST_F(OptModel, EveryEnginePresetDecodesAndRoundTrips) {
    ASSERT_FALSE(enginePresets().empty());
    std::set<std::string> ids;
    for (const OptPreset& p : enginePresets()) {
        // insert() reports false in second when the id was already there, so this catches
        // duplicate ids. Lookups by id, as in apply(), depend on them being unique.
        EXPECT_TRUE(ids.insert(p.id).second) << p.id;
        EXPECT_EQ(wire::decodeSettings(wire::encodeSettings(p.settings)), p.settings) << p.id;
    }
    EXPECT_TRUE(ids.count("standard"));
}

TEST_F(OptModel, PresetIdFollowsTheSettings) {
    // Before any settings are given the id is empty, not "custom", although the note already reads
    // like the one for a custom mix.
    EXPECT_EQ(model.presetID(), QString());
    EXPECT_EQ(model.presetNote(), QStringLiteral("Your own mix of settings. Save Settings… keeps it for next time."));
    withEnginePresets();
    EXPECT_EQ(model.presetID(), QStringLiteral("standard"));
    EXPECT_EQ(model.presetNote().toStdString(), standard().note);
    // Each preset's settings are recognised as the first preset that equals them.
    for (const OptPreset& p : enginePresets()) {
        model.apply(QString::fromStdString(p.id));
        // Two presets may hold equal settings, so the expected id is that of the first match,
        // which need not be p's own. The break stops the search there.
        for (const OptPreset& q : enginePresets()) {
            if (q.settings == p.settings) {
                EXPECT_EQ(model.presetID().toStdString(), q.id);
                break;
            }
        }
    }
    model.apply(QStringLiteral("standard"));
    // The lambda picks the field that set() writes. Flipping one switch leaves the settings equal
    // to no preset, and flipping it back gives "standard" again: the id comes from comparing
    // settings, not from remembering which preset was applied last.
    model.set<bool>([](OptSettings& s) -> bool& { return s.clean.web_view; }, !standard().settings.clean.web_view);
    EXPECT_EQ(model.presetID(), QStringLiteral("custom"));
    model.set<bool>([](OptSettings& s) -> bool& { return s.clean.web_view; }, standard().settings.clean.web_view);
    EXPECT_EQ(model.presetID(), QStringLiteral("standard"));
    // An engine preset wins over a user preset with the same settings.
    model.saveCustom(QStringLiteral("Mine"));
    EXPECT_EQ(model.presetID(), QStringLiteral("standard"));
}

TEST_F(OptModel, TwoEqualPresetsGiveTheFirstAndApplyOfCustomOrEmptyChangesNothing) {
    std::vector<OptPreset> twice = {standard(), standard()};
    twice[0].id = "a";
    twice[1].id = "b";
    model.setPresets(twice);
    model.apply(QStringLiteral("b"));
    EXPECT_EQ(model.presetID(), QStringLiteral("a"));
    // The spy is created after the real apply() above, so it counts only signals from the three
    // calls below. Neither "custom", an empty id nor an unknown id may announce a change.
    QSignalSpy spy(&model, &OptimizedSaveModel::changed);
    model.apply(QStringLiteral("custom"));
    model.apply(QString());
    model.apply(QStringLiteral("nothing"));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(OptModel, SavingReplacesByExactTitleAndMovesLast) {
    withEnginePresets();
    model.saveCustom(QStringLiteral("A"));
    // From here the settings differ from those first saved as "A". Saving "A" again drops the old
    // entry and appends a new one, so the order goes from A, B, b to B, b, A, and all three now
    // hold the same settings. Titles are compared with case, which keeps "B" and "b" apart.
    model.set<bool>([](OptSettings& s) -> bool& { return s.user.metadata; }, !standard().settings.user.metadata);
    model.saveCustom(QStringLiteral("B"));
    model.saveCustom(QStringLiteral("b"));
    model.saveCustom(QStringLiteral("A"));
    std::vector<std::string> titles;
    for (const OptPreset& p : model.custom()) titles.push_back(p.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"B", "b", "A"}));
    EXPECT_EQ(model.custom().back().id, "user:A");
    EXPECT_EQ(model.custom().back().note, "Your saved settings “A”.");
    EXPECT_EQ(model.presetID(), QStringLiteral("user:B"));  // the first user preset equal to the settings
    // Deleting takes every entry of that title and leaves the settings as they are.
    model.deleteCustom(QStringLiteral("user:B"));
    EXPECT_EQ(model.presetID(), QStringLiteral("user:b"));
    model.deleteCustom(QStringLiteral("b"));  // not a user preset's id: nothing happens
    EXPECT_EQ(model.custom().size(), 2u);
}

TEST_F(OptModel, NothingIsSavedWithoutSettings) {
    model.saveCustom(QStringLiteral("Early"));
    // The key must not exist at all; an empty list written to the store would fail here too.
    EXPECT_FALSE(QSettings().contains(QLatin1String(OptimizedSaveModel::customKey)));
}

TEST_F(OptModel, OddStoredValuesLoseNothing) {
    const Json good = wire::encodeSettings(standard().settings);
    // Not a list at all: no user presets.
    storeCustom(Json::object({{"title", "x"}}));
    model.loadCustom();
    EXPECT_TRUE(model.custom().empty());
    // A list with an element that is no preset: the presets in it are shown, and the element stays.
    storeCustom(Json::array({42, {{"settings", good}}, {{"title", "Kept"}, {"settings", good}}}));
    model.loadCustom();
    // The number 42 is passed over, while the entry without a title is shown with an empty one, so
    // its id is the bare prefix "user:".
    ASSERT_EQ(model.custom().size(), 2u);
    EXPECT_EQ(model.custom()[0].id, "user:");
    EXPECT_EQ(model.custom()[0].note, "Your saved settings “”.");
    withEnginePresets();
    model.deleteCustom(QStringLiteral("user:Kept"));
    // Deleting removes the one matching entry from the raw list. The number stays, and the
    // untitled entry is not given a title key on the way.
    EXPECT_EQ(storedCustom(), Json::array({42, {{"settings", good}}}));
}

TEST_F(OptModel, FirstChoiceFollowsTheLastPresetUsed) {
    std::vector<OptPreset> presets = enginePresets();
    ASSERT_GE(presets.size(), 2u);
    OptSettings userSettings = standard().settings;
    userSettings.compat = "1.6";
    storeCustom(Json::array({{{"title", "X"}, {"settings", wire::encodeSettings(userSettings)}}}));
    model.loadCustom();
    struct Case {
        const char* stored;  // nullptr: nothing stored
        bool withStandard;
        bool withPresets;
        std::optional<OptSettings> expected;
    };
    std::vector<OptPreset> withoutStandard;
    for (const OptPreset& p : presets)
        if (p.id != "standard") withoutStandard.push_back(p);
    // The stored id wins if it names a known preset, and a user preset is found even when the
    // engine's list is empty. With nothing stored the choice is "standard", or the first engine
    // preset if that is absent. A stored "custom" names no preset and gives the first engine
    // preset. With no match and no engine presets there is no choice.
    const Case cases[] = {
        {nullptr, true, true, standard().settings}, {nullptr, false, true, withoutStandard.front().settings},
        {"user:X", true, true, userSettings},       {"custom", true, true, presets.front().settings},
        {"user:X", true, false, userSettings},      {"user:Y", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(nothing)");
        if (c.stored)
            QSettings().setValue(QLatin1String(OptimizedSaveModel::lastPresetKey), QString::fromLatin1(c.stored));
        else
            QSettings().remove(QLatin1String(OptimizedSaveModel::lastPresetKey));
        // User presets loaded before the loop must survive this call: "user:X" is still expected
        // to be found after the engine's list has been replaced, even by an empty one.
        model.setPresets(c.withPresets ? (c.withStandard ? presets : withoutStandard) : std::vector<OptPreset>{});
        EXPECT_EQ(model.firstChoice(), c.expected);
    }
}

TEST(OptText, ReportLines) {
    struct Case {
        Json reply;
        QStringList lines;
    };
    // Sizes use decimal units, so 1000 bytes is 1 KB. A saving shows its percentage: 1000000 to
    // 600000 is 40%, and one byte off 1000 rounds to 0% but is still shown. Growth, equal sizes
    // and a zero start show none. Report and notes each follow a blank line; with the wrong type
    // they vanish together with that line.
    const Case cases[] = {
        {{{"before", 1000000}, {"after", 600000}}, {QStringLiteral("1 MB → 600 KB  (−40%)")}},
        {{{"before", 1000}, {"after", 999}}, {QStringLiteral("1 KB → 999 bytes  (−0%)")}},
        {{{"before", 2000000}, {"after", 2500000}}, {QStringLiteral("2 MB → 2.5 MB")}},
        {{{"before", 0}, {"after", 10}}, {QStringLiteral("Zero KB → 10 bytes")}},
        {{{"before", 1000}, {"after", 500}, {"report", {"Pictures: 2 made smaller"}}, {"notes", {"JPEG 2000 off"}}},
         {QStringLiteral("1 KB → 500 bytes  (−50%)"), QString(), QStringLiteral("• Pictures: 2 made smaller"),
          QString(), QStringLiteral("Note: JPEG 2000 off")}},
        {{{"before", "1000"}, {"after", 1000}, {"report", "not a list"}, {"notes", {1, 2}}},
         {QStringLiteral("1 KB → 1 KB")}},
    };
    for (const Case& c : cases) EXPECT_EQ(orvik::optimizeReport(c.reply), c.lines) << c.reply.dump();
    EXPECT_EQ(orvik::reductionPercent(1000, 995), 1);  // 0.5 rounds away from zero
    EXPECT_EQ(orvik::reductionPercent(-5, 1), 0);
}

TEST(OptText, SizeLineSharesAndWholeNumbers) {
    EXPECT_EQ(orvik::sizeLine({{"total", 1500000}, {"version", "1.7"}, {"pages", 12}}),
              QStringLiteral("Now 1.5 MB  ·  PDF 1.7  ·  12 pages"));
    // Missing keys do not stop the line: sizes and pages fall back to zero and the version to
    // nothing, which leaves its surrounding spaces in place.
    EXPECT_EQ(orvik::sizeLine(Json::object()), QStringLiteral("Now Zero KB  ·  PDF   ·  0 pages"));
    // A default-constructed QLocale holds the current default, kept here to be restored. German
    // writes a decimal comma, so the expected "12.3%" shows that the percentage ignores the user's
    // locale. Without the restore, later tests in the process would format numbers in German.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(orvik::percentText(12.34), QStringLiteral("12.3%"));
    QLocale::setDefault(saved);
    // The width is held between 1 and 100, so an empty share still draws a sliver. NaN compares
    // false with everything and could slip through a plain range check, so it has its own row,
    // expecting 1.
    const std::pair<double, double> widths[] = {{0, 1}, {-5, 1}, {12.34, 12.34}, {100, 100}, {150, 100}, {NAN, 1}};
    for (auto [percent, width] : widths) EXPECT_EQ(orvik::barWidth(percent), width) << percent;
    // Fractions are cut towards zero, so 3.9 gives 3 and -3.9 gives -3. A value too large for an
    // integer gives 0, since converting it directly would be undefined behaviour in C++.
    EXPECT_EQ(orvik::wholeNumber(3.9), 3);
    EXPECT_EQ(orvik::wholeNumber(-3.9), -3);
    EXPECT_EQ(orvik::wholeNumber(1e30), 0);
}

TEST(OptText, UnembedTogglesAndNameTrimming) {
    using L = std::vector<std::string>;
    // Every occurrence of the name is taken out first, then it is appended if switched on. That is
    // why "B" moves to the end, both "A" entries go at once, and switching on a name already
    // listed reorders it without doubling it.
    EXPECT_EQ(orvik::toggledUnembed({"A", "B", "C"}, "B", true), (L{"A", "C", "B"}));
    EXPECT_EQ(orvik::toggledUnembed({"A", "B", "A"}, "A", false), (L{"B"}));
    EXPECT_EQ(orvik::toggledUnembed({}, "", true), (L{""}));
    EXPECT_EQ(orvik::toggledUnembed({"A", "B"}, "A", true), (L{"B", "A"}));
    using orvik::OptimizedSaveView;
    EXPECT_EQ(OptimizedSaveView::trimmedName(QStringLiteral("  name\t")), QStringLiteral("name"));
    EXPECT_EQ(OptimizedSaveView::trimmedName(QStringLiteral("   ")), QString());
    // Spaces, tabs and no-break spaces are trimmed from the ends, but line breaks are not, neither
    // inside the name nor at its ends as in the next check.
    EXPECT_EQ(OptimizedSaveView::trimmedName(QStringLiteral("\u00A0a\nb ")), QStringLiteral("a\nb"));
    EXPECT_EQ(OptimizedSaveView::trimmedName(QStringLiteral("\nx\n")), QStringLiteral("\nx\n"));
}

// Adds the real view on top of the model fixture, with no actions connected. The view holds a
// pointer to the model; being a member of the derived class it is destroyed first, while the model
// still exists.
class OptPanels : public OptModel {
protected:
    void SetUp() override {
        OptModel::SetUp();
        withEnginePresets();
        view = std::make_unique<orvik::OptimizedSaveView>(&model, orvik::OptimizedSaveView::Actions{});
    }
    // Runs act and expects exactly the one field at path to have changed.
    void expectOneField(const std::string& path, const std::function<void()>& act) {
        // Takes a copy, because the model's settings change in place during act. Comparing the
        // whole list of changed paths fails both when nothing changed and when a second field
        // changed along with the expected one.
        const OptSettings before = *model.settings();
        act();
        EXPECT_EQ(changedPaths(before, *model.settings()), std::vector<std::string>{path});
    }
    std::unique_ptr<orvik::OptimizedSaveView> view;
};

TEST_F(OptPanels, EverySwitchWritesItsOwnFieldAndBack) {
    struct Panel {
        orvik::OptPanel panel;
        const std::vector<orvik::SwitchesPanel::Row>& rows;
        const char* part;
        std::vector<const char*> keys;
    };
    // Rows, check boxes and keys are matched by position, so a switch added to a panel or moved
    // within it needs the same change in its key list here.
    const Panel panels[] = {
        {orvik::OptPanel::Objects,
         orvik::SwitchesPanel::objectRows(),
         "objects",
         {"form_actions", "flatten_fields", "javascript", "alternates", "thumbnails", "tags", "print_settings",
          "search_index", "bookmarks"}},
        {orvik::OptPanel::User,
         orvik::SwitchesPanel::userRows(),
         "user",
         {"comments", "metadata", "object_data", "attachments", "external_refs", "private_data", "hidden_layers"}},
        {orvik::OptPanel::Clean,
         orvik::SwitchesPanel::cleanRows(),
         "clean",
         {"flate_encode", "lzw_to_flate", "bad_bookmarks", "bad_links", "unused_dests", "optimize_content",
          "web_view"}},
    };
    for (const Panel& p : panels) {
        auto* page = static_cast<orvik::SwitchesPanel*>(view->page(p.panel));
        ASSERT_EQ(p.rows.size(), p.keys.size());
        for (size_t i = 0; i < p.keys.size(); ++i) {
            SCOPED_TRACE(p.keys[i]);
            const bool was = page->box(int(i))->isChecked();
            expectOneField(std::string("/") + p.part + "/" + p.keys[i], [&] { page->box(int(i))->click(); });
            EXPECT_EQ(page->box(int(i))->isChecked(), !was);
            EXPECT_EQ(view->presetPicker()->currentText(), QStringLiteral("Custom"));
            // The second click undoes the first, which proves the switch writes both ways and also
            // returns the settings to "standard" for the next row.
            page->box(int(i))->click();
            EXPECT_EQ(model.presetID(), QStringLiteral("standard"));
            // A row without a hint is the checkbox alone.
            EXPECT_EQ(page->box(int(i))->parentWidget()->findChildren<QLabel*>().isEmpty(),
                      std::string(p.rows[i].hint).empty());
        }
    }
}

TEST_F(OptPanels, PopUpsAndNumbersWriteOneFieldAndShowUnknownTextsAsNoEntry) {
    auto* images = static_cast<orvik::ImagesPanel*>(view->page(orvik::OptPanel::Images));
    const char* kinds[] = {"color", "gray", "mono"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(kinds[k]);
        const auto& box = images->kind(k);
        const std::string base = std::string("/images/") + kinds[k];
        // Picks an entry other than the current one, since choosing the same entry again would
        // change no field. Calling activated() emits the signal a user's pick would send, without
        // moving the combo box itself.
        const int otherMethod = box.method->currentIndex() == 0 ? 1 : 0;
        expectOneField(base + "/method", [&] { box.method->activated(otherMethod); });
        expectOneField(base + "/compression", [&] { box.compression->activated(box.compression->count() - 1); });
        // setText() does not emit editingFinished, so the test sends it by hand. A negative number
        // is stored as typed: the field sets no lower limit.
        box.ppi->setText(QStringLiteral("-5"));
        expectOneField(base + "/ppi", [&] { box.ppi->editingFinished(); });
        const wire::OptImages& pictures = model.settings()->images;
        EXPECT_EQ((k == 0 ? pictures.color : k == 1 ? pictures.gray : pictures.mono).ppi, -5);
        box.above->setText(QStringLiteral("abc"));
        const OptSettings before = *model.settings();
        // Text that is no number leaves the settings alone, and the field goes back to showing its
        // last value in the locale's format.
        box.above->editingFinished();
        EXPECT_EQ(*model.settings(), before);
        EXPECT_EQ(box.above->text(), QLocale().toString(box.above->value()));
        // A kind may come without a quality picker, in which case the pointer is null. The lambda
        // below chooses between color and gray only, so it relies on mono being such a kind.
        if (box.quality) {
            // An absent quality shows "Medium" and stays absent until a quality is picked.
            model.edit([k](OptSettings& s) { (k == 0 ? s.images.color : s.images.gray).quality.reset(); });
            EXPECT_EQ(box.quality->currentText(), QStringLiteral("Medium"));
            expectOneField(base + "/quality", [&] { box.quality->activated(3); });
        }
    }
    // Unbounded, grouped numbers: whatever whole number is typed is stored as typed.
    images->kind(0).ppi->setText(QLocale().toString(123456789012LL));
    images->kind(0).ppi->editingFinished();
    EXPECT_EQ(model.settings()->images.color.ppi, 123456789012LL);

    model.edit([](OptSettings& s) { s.clean.compression = "lzma"; });
    auto* clean = static_cast<orvik::SwitchesPanel*>(view->page(orvik::OptPanel::Clean));
    // A compression with no entry in the list selects nothing, and the unknown text stays in the
    // settings until the user picks an entry.
    EXPECT_EQ(clean->compression()->currentIndex(), -1);
    EXPECT_EQ(model.settings()->clean.compression, "lzma");
    expectOneField("/clean/compression", [&] { clean->compression()->activated(0); });
    expectOneField("/compat", [&] { view->compatPicker()->activated(4); });
    expectOneField("/images/enabled",
                   [&] { images->findChild<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly)->click(); });
}

TEST_F(OptPanels, ImagesEnablingNestsAndNeverChangesValues) {
    auto* images = static_cast<orvik::ImagesPanel*>(view->page(orvik::OptPanel::Images));
    struct Case {
        bool enabled;
        const char* method;
        const char* compression;
        bool resolution, quality;
    };
    // Resolution fields need images enabled and a method other than "off". Quality needs images
    // enabled and "jpeg" or "jpeg2000", whatever the method: the second case has it on while
    // resolution is off. The last case shows that the panel's switch overrides both.
    const Case cases[] = {
        {true, "bicubic", "jpeg", true, true}, {true, "off", "jpeg2000", false, true},
        {true, "average", "zip", true, false}, {true, "bicubic", "retain", true, false},
        {true, "bicubic", "lzw", true, false}, {false, "bicubic", "jpeg", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.compression);
        model.edit([&](OptSettings& s) {
            s.images.enabled = c.enabled;
            s.images.color.method = c.method;
            s.images.color.compression = c.compression;
        });
        const OptSettings before = *model.settings();
        const auto& box = images->kind(0);
        // isEnabledTo() looks at the widgets between the field and the panel, so the result does
        // not depend on whether the surrounding dialog is enabled.
        EXPECT_EQ(box.ppi->isEnabledTo(images), c.resolution);
        EXPECT_EQ(box.quality->isEnabledTo(images), c.quality);
        EXPECT_EQ(box.method->isEnabledTo(images), c.enabled);
        EXPECT_EQ(*model.settings(), before);
    }
}

TEST_F(OptPanels, PickerListsEnginePresetsThenUserPresetsThenCustom) {
    QComboBox* picker = view->presetPicker();
    // Entries without item data are separators and are written as a dash, so one string list can
    // check both the order and the grouping of the picker.
    auto texts = [&] {
        QStringList out;
        for (int i = 0; i < picker->count(); ++i)
            out << (picker->itemData(i).isValid() ? picker->itemText(i) : QStringLiteral("—"));
        return out;
    };
    QStringList engine;
    for (const OptPreset& p : enginePresets()) engine << QString::fromStdString(p.title);
    EXPECT_EQ(texts(), engine);
    EXPECT_FALSE(view->deleteButton()->isVisibleTo(view.get()));
    model.set<bool>([](OptSettings& s) -> bool& { return s.user.comments; }, !standard().settings.user.comments);
    EXPECT_EQ(texts(), (engine + QStringList{QStringLiteral("—"), QStringLiteral("Custom")}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Custom"));
    edtest::AlertRecorder alerts;
    // Answers are used up in order, one per click: a name to be trimmed to "Mine", a blank one,
    // and a cancelled prompt. All three clicks ask, but only the first adds a preset, as the
    // picker's list shows below.
    alerts.askAnswers = {QStringLiteral(" \tMine "), QStringLiteral("   "), std::nullopt};
    view->saveSettingsButton()->click();
    view->saveSettingsButton()->click();
    view->saveSettingsButton()->click();
    ASSERT_EQ(alerts.asked.size(), 3u);
    EXPECT_EQ(alerts.asked[0].title, QStringLiteral("Save these settings"));
    EXPECT_EQ(alerts.asked[0].value, QStringLiteral("My settings"));
    EXPECT_EQ(alerts.asked[0].ok, QStringLiteral("Save"));
    // "Custom" is gone because the current settings now equal the preset just saved.
    EXPECT_EQ(texts(), (engine + QStringList{QStringLiteral("—"), QStringLiteral("Mine")}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Mine"));
    EXPECT_TRUE(view->deleteButton()->isVisibleTo(view.get()));
    picker->activated(0);
    EXPECT_EQ(model.presetID().toStdString(), enginePresets().front().id);
    picker->activated(picker->findData(QStringLiteral("user:Mine")));
    view->deleteButton()->click();
    // Deleting the preset leaves its settings in force. They match no remaining preset, so the
    // picker falls back to "Custom" and the delete button hides again.
    EXPECT_EQ(texts(), (engine + QStringList{QStringLiteral("—"), QStringLiteral("Custom")}));
    EXPECT_FALSE(view->deleteButton()->isVisibleTo(view.get()));
}

}  // namespace
