/*
 * Converts optimization settings to and from JSON, compares them, and finds text values outside
 * the accepted lists. decodeSettings walks the JSON with a Reader per nested object; these readers
 * share one success flag and one error slot, so a failure at any depth stops later reads and turns
 * the whole result into nullopt. Tables pairing a JSON key with a member pointer keep decoding,
 * encoding and comparison of the switches in step. Decoding checks only presence and type, so
 * unsupportedValue is a separate step to run on a decoded record.
 */
#include "wire/opt_settings.h"

#include <cmath>
#include <iterator>
#include <tuple>

namespace wire {
namespace {

using json = nlohmann::json;

// Reads one object's members; the first failure is kept and every later read is skipped, so the
// error names the first bad key in declaration order.
class Reader {
public:
    // The object is held by reference and must outlive the reader. error may be null, but ok is
    // dereferenced without a check and must start as true, or nothing is read.
    Reader(const json& obj, std::string path, SettingsError* error, bool* ok)
        : obj_(obj), path_(std::move(path)), error_(error), ok_(ok) {}

    // A failed read returns false, the same as a genuine false, so only the shared flag tells the
    // two apart.
    bool boolean(const char* key) {
        const json* v = member(key, "true or false");
        if (!v) return false;
        if (!v->is_boolean()) return wrong(key, "true or false"), false;
        return v->get<bool>();
    }

    int64_t integer(const char* key) {
        const json* v = member(key, "a whole number");
        if (!v) return 0;
        if (v->is_number_integer()) {
            // Unsigned values count as integers too, and one above INT64_MAX would not fit the
            // signed result: 9223372036854775808 is rejected, while 9223372036854775807 passes.
            if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX))
                return wrong(key, "a whole number"), 0;
            return v->get<int64_t>();
        }
        if (v->is_number_float()) {
            // The 9.2e18 bounds lie just inside the int64_t range, which ends near 9.223e18, so
            // the cast cannot overflow.
            double d = v->get<double>();
            // 150.0 is a whole number; 150.5, 1e20 and non-finite values are not.
            if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return int64_t(d);
        }
        return wrong(key, "a whole number"), 0;
    }

    std::string text(const char* key) {
        const json* v = member(key, "text");
        if (!v) return {};
        if (!v->is_string()) return wrong(key, "text"), std::string();
        return v->get<std::string>();
    }

    // Looks the key up itself instead of calling member(), which would record a missing key as an
    // error. An absent key and an explicit null both give nullopt and leave the flag set; a value
    // of another type still fails.
    std::optional<std::string> optText(const char* key) {
        if (!*ok_) return std::nullopt;
        auto it = obj_.find(key);
        if (it == obj_.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) return wrong(key, "text"), std::nullopt;
        return it->get<std::string>();
    }

    std::vector<std::string> texts(const char* key) {
        const json* v = member(key, "a list of texts");
        std::vector<std::string> out;
        if (!v) return out;
        if (!v->is_array()) return wrong(key, "a list of texts"), out;
        for (const json& e : *v) {
            // One element of the wrong type discards the texts gathered so far, and the error path
            // names the list, not the element's position.
            if (!e.is_string()) return wrong(key, "a list of texts"), std::vector<std::string>();
            out.push_back(e.get<std::string>());
        }
        return out;
    }

    // The nested object under key, read by body with a reader of its own.
    template <class T, class Body>
    T record(const char* key, Body body) {
        const json* v = member(key, "an object");
        if (!v) return T{};
        if (!v->is_object()) return wrong(key, "an object"), T{};
        // The inner reader gets the extended path but the same error and flag, so a failure inside
        // it also stops the outer reader. body may then return a partly filled T, which is why the
        // flag has to be checked at the end.
        Reader inner(*v, pathOf(key), error_, ok_);
        return body(inner);
    }

private:
    // At the top level the key stands alone; deeper down the parts are joined by dots, as in
    // "images.color.ppi".
    std::string pathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

    // Returns a pointer into the JSON document, or nullptr once any read has failed. A key holding
    // null counts as present, so the caller reports it as WrongType, not Missing.
    const json* member(const char* key, const char* expected) {
        if (!*ok_) return nullptr;
        auto it = obj_.find(key);
        if (it == obj_.end()) {
            fail(SettingsError::Missing, key, expected);
            return nullptr;
        }
        return &*it;
    }
    void wrong(const char* key, const char* expected) { fail(SettingsError::WrongType, key, expected); }
    void fail(SettingsError::Kind kind, const char* key, const char* expected) {
        if (!*ok_) return;
        *ok_ = false;
        if (error_) *error_ = {kind, pathOf(key), expected};
    }

    const json& obj_;
    std::string path_;
    SettingsError* error_;
    bool* ok_;
};

// Used as the body for the color, gray and mono records. The order of the reads decides which bad
// key is reported first.
OptImageKind readKind(Reader& r) {
    OptImageKind k;
    k.method = r.text("method");
    k.ppi = r.integer("ppi");
    k.above = r.integer("above");
    k.compression = r.text("compression");
    k.quality = r.optText("quality");
    return k;
}

json kindJson(const OptImageKind& k) {
    json j = {{"method", k.method}, {"ppi", k.ppi}, {"above", k.above}, {"compression", k.compression}};
    // An absent quality leaves the key out, and optText reads that back as nullopt, so the
    // optional survives a round trip.
    if (k.quality) j["quality"] = *k.quality;
    return j;
}

// An exact, case-sensitive match; taking the array by reference lets N be deduced from the list.
template <size_t N>
bool offered(const std::string& v, const char* const (&values)[N]) {
    for (const char* o : values)
        if (v == o) return true;
    return false;
}

// The on/off switches of a record in declaration order: one table each for decoding, encoding and
// comparing them.
template <class R>
struct Switch {
    const char* key;
    // A pointer to member, so one loop can read or write a different field of R for each row.
    bool R::*field;
};

// Row order is the order of reading, and so of error reporting. A switch left out of its table
// would be neither decoded, encoded nor compared.
constexpr Switch<OptObjects> kObjectSwitches[] = {
    {"form_actions", &OptObjects::form_actions},     {"flatten_fields", &OptObjects::flatten_fields},
    {"javascript", &OptObjects::javascript},         {"alternates", &OptObjects::alternates},
    {"thumbnails", &OptObjects::thumbnails},         {"tags", &OptObjects::tags},
    {"print_settings", &OptObjects::print_settings}, {"search_index", &OptObjects::search_index},
    {"bookmarks", &OptObjects::bookmarks},
};
constexpr Switch<OptUser> kUserSwitches[] = {
    {"comments", &OptUser::comments},           {"metadata", &OptUser::metadata},
    {"object_data", &OptUser::object_data},     {"attachments", &OptUser::attachments},
    {"external_refs", &OptUser::external_refs}, {"private_data", &OptUser::private_data},
    {"hidden_layers", &OptUser::hidden_layers},
};
// After "compression".
constexpr Switch<OptClean> kCleanSwitches[] = {
    {"flate_encode", &OptClean::flate_encode},   {"lzw_to_flate", &OptClean::lzw_to_flate},
    {"bad_bookmarks", &OptClean::bad_bookmarks}, {"bad_links", &OptClean::bad_links},
    {"unused_dests", &OptClean::unused_dests},   {"optimize_content", &OptClean::optimize_content},
    {"web_view", &OptClean::web_view},
};

template <class R, size_t N>
void readSwitches(Reader& r, R& v, const Switch<R> (&table)[N]) {
    // After a failure the remaining switches are set to false, since boolean() skips the lookup.
    for (const Switch<R>& sw : table) v.*(sw.field) = r.boolean(sw.key);
}

template <class R, size_t N>
json switchesJson(const R& v, const Switch<R> (&table)[N]) {
    json j = json::object();
    for (const Switch<R>& sw : table) j[sw.key] = v.*(sw.field);
    return j;
}

template <class R, size_t N>
bool sameSwitches(const R& a, const R& b, const Switch<R> (&table)[N]) {
    for (const Switch<R>& sw : table)
        if (a.*(sw.field) != b.*(sw.field)) return false;
    return true;
}

}  // namespace

// Two absent qualities are equal, but an absent one differs from any present text, even an empty
// one.
bool operator==(const OptImageKind& a, const OptImageKind& b) {
    return std::tie(a.method, a.ppi, a.above, a.compression, a.quality) ==
           std::tie(b.method, b.ppi, b.above, b.compression, b.quality);
}
bool operator==(const OptImages& a, const OptImages& b) {
    return a.enabled == b.enabled && a.color == b.color && a.gray == b.gray && a.mono == b.mono &&
           a.only_smaller == b.only_smaller;
}
bool operator==(const OptFonts& a, const OptFonts& b) {
    return a.subset == b.subset && a.unembed == b.unembed;
}
bool operator==(const OptObjects& a, const OptObjects& b) {
    return sameSwitches(a, b, kObjectSwitches);
}
bool operator==(const OptUser& a, const OptUser& b) {
    return sameSwitches(a, b, kUserSwitches);
}
bool operator==(const OptClean& a, const OptClean& b) {
    // compression is text and has no row in the switch table, so it is compared separately.
    return a.compression == b.compression && sameSwitches(a, b, kCleanSwitches);
}
bool operator==(const OptSettings& a, const OptSettings& b) {
    return a.compat == b.compat && a.images == b.images && a.fonts == b.fonts && a.objects == b.objects &&
           a.user == b.user && a.clean == b.clean;
}

// Returns nullopt on the first missing or mistyped key. Keys that are not asked for are ignored. A
// top-level value that is not an object is reported with an empty path.
std::optional<OptSettings> decodeSettings(const json& j, SettingsError* error) {
    if (!j.is_object()) {
        if (error) *error = {SettingsError::NotAnObject, "", "an object"};
        return std::nullopt;
    }
    bool ok = true;
    Reader r(j, "", error, &ok);
    OptSettings s;
    s.compat = r.text("compat");
    s.images = r.record<OptImages>("images", [](Reader& i) {
        OptImages v;
        v.enabled = i.boolean("enabled");
        v.color = i.record<OptImageKind>("color", readKind);
        v.gray = i.record<OptImageKind>("gray", readKind);
        v.mono = i.record<OptImageKind>("mono", readKind);
        v.only_smaller = i.boolean("only_smaller");
        return v;
    });
    s.fonts = r.record<OptFonts>("fonts", [](Reader& f) {
        OptFonts v;
        v.subset = f.boolean("subset");
        v.unembed = f.texts("unembed");
        return v;
    });
    s.objects = r.record<OptObjects>("objects", [](Reader& o) {
        OptObjects v;
        readSwitches(o, v, kObjectSwitches);
        return v;
    });
    s.user = r.record<OptUser>("user", [](Reader& u) {
        OptUser v;
        readSwitches(u, v, kUserSwitches);
        return v;
    });
    s.clean = r.record<OptClean>("clean", [](Reader& c) {
        OptClean v;
        // Read ahead of the switches, so a bad compression is reported before a bad switch.
        v.compression = c.text("compression");
        readSwitches(c, v, kCleanSwitches);
        return v;
    });
    // This single check covers all the reads above, nested ones included; without it the
    // placeholder values would pass as real settings.
    if (!ok) return std::nullopt;
    return s;
}

json encodeSettings(const OptSettings& s) {
    const OptImages& i = s.images;
    // Built beforehand because the switches come from the table while compression has to be added
    // by hand.
    json clean = switchesJson(s.clean, kCleanSwitches);
    clean["compression"] = s.clean.compression;
    return {
        {"compat", s.compat},
        {"images",
         {{"enabled", i.enabled},
          {"color", kindJson(i.color)},
          {"gray", kindJson(i.gray)},
          {"mono", kindJson(i.mono)},
          {"only_smaller", i.only_smaller}}},
        {"fonts", {{"subset", s.fonts.subset}, {"unembed", s.fonts.unembed}}},
        {"objects", switchesJson(s.objects, kObjectSwitches)},
        {"user", switchesJson(s.user, kUserSwitches)},
        {"clean", clean},
    };
}

// Returns the dotted path and value of the first text outside its list, or nullopt if there is
// none. Numbers are not checked, and the image kinds are checked even when images.enabled is
// false.
std::optional<std::pair<std::string, std::string>> unsupportedValue(const OptSettings& s) {
    if (!offered(s.compat, kCompatValues)) return {{"compat", s.compat}};
    const std::pair<const char*, const OptImageKind*> kinds[] = {
        {"color", &s.images.color}, {"gray", &s.images.gray}, {"mono", &s.images.mono}};
    for (auto [name, k] : kinds) {
        std::string at = std::string("images.") + name + ".";
        // Comparing addresses picks out the mono entry, which has its own compression list.
        bool mono = k == &s.images.mono;
        if (!offered(k->method, kMethodValues)) return {{at + "method", k->method}};
        if (mono ? !offered(k->compression, kMonoCompressionValues)
                 : !offered(k->compression, kPictureCompressionValues))
            return {{at + "compression", k->compression}};
        // An absent quality is accepted, and for mono even a present one is not looked at.
        if (!mono && k->quality && !offered(*k->quality, kQualityValues)) return {{at + "quality", *k->quality}};
    }
    if (!offered(s.clean.compression, kCleanCompressionValues)) return {{"clean.compression", s.clean.compression}};
    return std::nullopt;
}

}  // namespace wire
