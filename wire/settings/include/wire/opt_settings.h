// The settings of one optimised save, as plain values with one JSON form. The engine publishes its
// presets in this form, the editor's optimised-save dialog edits and stores it, and
// "optimize.save" receives it; both programs decode it with this code, so they cannot disagree
// about the schema.
//
// Decoding is strict: every key must be present with its exact JSON type (a boolean is true or
// false, never 1; an integer is a whole number, never "150"), except "quality", which may be
// missing or null. Unknown keys are dropped. Text values are kept as they came, whatever they say;
// which texts the engine can act on is a separate question (unsupportedValue below).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace wire {

struct OptImageKind {
    std::string method;  // "off", "average", "bicubic"
    int64_t ppi = 0;
    int64_t above = 0;
    std::string compression;             // "jpeg", "jpeg2000", "zip", "retain"; "ccitt" for mono
    std::optional<std::string> quality;  // "minimum" ... "maximum"; absent reads as "medium"
};

struct OptImages {
    bool enabled = false;
    OptImageKind color, gray, mono;
    bool only_smaller = false;
};

struct OptFonts {
    bool subset = false;
    std::vector<std::string> unembed;  // "plain" names as optimize.fonts reports them
};

struct OptObjects {
    bool form_actions = false, flatten_fields = false, javascript = false, alternates = false, thumbnails = false,
         tags = false, print_settings = false, search_index = false, bookmarks = false;
};

struct OptUser {
    bool comments = false, metadata = false, object_data = false, attachments = false, external_refs = false,
         private_data = false, hidden_layers = false;
};

struct OptClean {
    std::string compression;  // "full", "structure", "none", "retain"
    bool flate_encode = false, lzw_to_flate = false, bad_bookmarks = false, bad_links = false, unused_dests = false,
         optimize_content = false, web_view = false;
};

struct OptSettings {
    std::string compat;  // "retain", "1.4" ... "1.7"
    OptImages images;
    OptFonts fonts;
    OptObjects objects;
    OptUser user;
    OptClean clean;
};

// Equality over every field in declaration order: an absent quality differs from "medium", and
// unembed lists compare in order. (Spelt out rather than defaulted: some engine files that include
// this header build as C++17 in the fuzz build.)
bool operator==(const OptImageKind& a, const OptImageKind& b);
bool operator==(const OptImages& a, const OptImages& b);
bool operator==(const OptFonts& a, const OptFonts& b);
bool operator==(const OptObjects& a, const OptObjects& b);
bool operator==(const OptUser& a, const OptUser& b);
bool operator==(const OptClean& a, const OptClean& b);
bool operator==(const OptSettings& a, const OptSettings& b);
inline bool operator!=(const OptImageKind& a, const OptImageKind& b) {
    return !(a == b);
}
inline bool operator!=(const OptImages& a, const OptImages& b) {
    return !(a == b);
}
inline bool operator!=(const OptFonts& a, const OptFonts& b) {
    return !(a == b);
}
inline bool operator!=(const OptObjects& a, const OptObjects& b) {
    return !(a == b);
}
inline bool operator!=(const OptUser& a, const OptUser& b) {
    return !(a == b);
}
inline bool operator!=(const OptClean& a, const OptClean& b) {
    return !(a == b);
}
inline bool operator!=(const OptSettings& a, const OptSettings& b) {
    return !(a == b);
}

struct OptPreset {
    std::string id, title, note;
    OptSettings settings;
};

// Why a decoding failed: the dotted path of the first offending key in declaration order
// ("clean.web_view") and whether it was missing or had the wrong type.
struct SettingsError {
    enum Kind { Missing, WrongType, NotAnObject } kind = NotAnObject;
    std::string field;     // empty when the top level is not an object
    std::string expected;  // "true or false", "a whole number", "text", "a list of texts", "an object"
};

// Strict decoding; nullopt (and *error, when given) when anything is missing or mistyped.
std::optional<OptSettings> decodeSettings(const nlohmann::json& j, SettingsError* error = nullptr);

// The JSON object: exactly the schema's keys; "quality" only when present.
nlohmann::json encodeSettings(const OptSettings& s);

// The texts each field offers.
inline constexpr const char* kCompatValues[] = {"retain", "1.4", "1.5", "1.6", "1.7"};
inline constexpr const char* kMethodValues[] = {"off", "average", "bicubic"};
inline constexpr const char* kPictureCompressionValues[] = {"jpeg", "jpeg2000", "zip", "retain"};
inline constexpr const char* kMonoCompressionValues[] = {"ccitt", "zip", "retain"};
inline constexpr const char* kQualityValues[] = {"minimum", "low", "medium", "high", "maximum"};
inline constexpr const char* kCleanCompressionValues[] = {"full", "structure", "none", "retain"};

// The first text field, in declaration order, whose value is not one the field offers, as
// {dotted path, value}; nullopt when every text is one of its field's values.
std::optional<std::pair<std::string, std::string>> unsupportedValue(const OptSettings& s);

}  // namespace wire
