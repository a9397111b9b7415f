// "optimize.presets". Each preset is written as the JSON the dialog receives and decoded with the
// shared settings codec, so a preset that the dialog would refuse cannot be built at all.
#include "optimize/presets.h"

#include <wire/commands.h>

#include <stdexcept>

#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

using json = nlohmann::json;

// The quality key is added only when a string is given, so the ccitt entries, which pass nullptr,
// end up without one. In the presets below, above is 1.5 times ppi, as in 150 and 225 or 96 and
// 144.
json kind(const char* method, int ppi, int above, const char* compression, const char* quality) {
    json k = {{"method", method}, {"ppi", ppi}, {"above", above}, {"compression", compression}};
    if (quality) k["quality"] = quality;
    return k;
}

// The settings the presets share; each preset changes a few of them.
json standardSettings() {
    return {
        {"compat", "retain"},
        {"images",
         {{"enabled", true},
          {"color", kind("bicubic", 150, 225, "jpeg", "medium")},
          {"gray", kind("bicubic", 150, 225, "jpeg", "medium")},
          {"mono", kind("bicubic", 300, 450, "ccitt", nullptr)},
          {"only_smaller", true}}},
        {"fonts", {{"subset", true}, {"unembed", json::array()}}},
        {"objects",
         {{"form_actions", false},
          {"flatten_fields", false},
          {"javascript", false},
          {"alternates", true},
          {"thumbnails", true},
          {"tags", false},
          {"print_settings", false},
          {"search_index", true},
          {"bookmarks", false}}},
        {"user",
         {{"comments", false},
          {"metadata", false},
          {"object_data", true},
          {"attachments", false},
          {"external_refs", false},
          {"private_data", true},
          {"hidden_layers", false}}},
        {"clean",
         {{"compression", "full"},
          {"flate_encode", true},
          {"lzw_to_flate", true},
          {"bad_bookmarks", true},
          {"bad_links", true},
          {"unused_dests", true},
          {"optimize_content", true},
          {"web_view", false}}},
    };
}

// Settings the codec turns down raise an exception here instead of yielding a half-filled preset.
// build() runs inside the initialiser in optimizePresets(), so that exception reaches whoever asks
// for the presets first.
wire::OptPreset make(const char* id, const char* title, const char* note, const json& settings) {
    auto decoded = wire::decodeSettings(settings);
    if (!decoded) throw std::logic_error(std::string("preset ") + id + " does not decode");
    return {id, title, note, *decoded};
}

// Each later preset starts as a full copy of the standard JSON, so a change in standardSettings()
// reaches all four unless a preset overrides that key.
std::vector<wire::OptPreset> build() {
    std::vector<wire::OptPreset> out;
    json standard = standardSettings();
    out.push_back(make("standard", "Standard",
                       "Pictures at 150 ppi, fonts subset, structure compressed. Good for most files.", standard));

    json print = standard;
    // This assignment replaces the whole colour entry and does not merge into it, so kind() has to
    // supply every field again.
    print["images"]["color"] = kind("bicubic", 300, 450, "jpeg", "high");
    print["images"]["gray"] = kind("bicubic", 300, 450, "jpeg", "high");
    print["images"]["mono"] = kind("bicubic", 600, 900, "ccitt", nullptr);
    print["clean"]["optimize_content"] = false;
    out.push_back(
        make("print", "High-quality print", "Pictures at 300 ppi with high JPEG quality. For printing.", print));

    json web = standard;
    web["images"]["color"] = kind("bicubic", 96, 144, "jpeg", "low");
    web["images"]["gray"] = kind("bicubic", 96, 144, "jpeg", "low");
    web["images"]["mono"] = kind("bicubic", 200, 300, "ccitt", nullptr);
    web["user"]["object_data"] = false;
    web["clean"]["web_view"] = true;
    out.push_back(
        make("web", "Smallest file", "Pictures at 96 ppi with low JPEG quality, arranged for fast web view.", web));

    json lossless = standard;
    // Only the switch changes: the colour, grey and mono entries copied from standard stay in the
    // JSON, so it keeps the same shape for the codec.
    lossless["images"]["enabled"] = false;
    // Indexing a JSON object with an unknown key adds that key, so a misspelt name here would
    // leave the standard value in place without an error on this line.
    for (const char* key : {"alternates", "thumbnails", "search_index"}) lossless["objects"][key] = false;
    for (const char* key : {"object_data", "private_data"}) lossless["user"][key] = false;
    out.push_back(make("lossless", "Lossless clean-up",
                       "Pictures stay as they are; fonts are subset and the structure is compressed.", lossless));
    return out;
}

// Encodes the decoded structures and not the JSON they were written in, so the reply shows what
// the codec kept.
json presetsCommand(Request&) {
    json list = json::array();
    for (const auto& p : optimizePresets())
        list.push_back(
            {{"id", p.id}, {"title", p.title}, {"note", p.note}, {"settings", wire::encodeSettings(p.settings)}});
    return {{"presets", list}};
}

}  // namespace

// Built on the first call and kept until the program ends, so references handed out stay valid. If
// build() throws, the static stays uninitialised and the next call tries again.
const std::vector<wire::OptPreset>& optimizePresets() {
    static const std::vector<wire::OptPreset> presets = build();
    return presets;
}

const wire::OptPreset& optimizePreset(const std::string& id) {
    for (const auto& p : optimizePresets())
        if (p.id == id) return p;
    throw std::out_of_range("no preset " + id);
}

OVPDF_COMMAND(wire::cmd::optimizePresets, presetsCommand);

}  // namespace ovpdf
