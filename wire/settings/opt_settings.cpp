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
    Reader(const json& obj, std::string path, SettingsError* error, bool* ok)
        : obj_(obj), path_(std::move(path)), error_(error), ok_(ok) {}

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
            if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX))
                return wrong(key, "a whole number"), 0;
            return v->get<int64_t>();
        }
        if (v->is_number_float()) {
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
        Reader inner(*v, pathOf(key), error_, ok_);
        return body(inner);
    }

private:
    std::string pathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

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
    if (k.quality) j["quality"] = *k.quality;
    return j;
}

template <size_t N>
bool offered(const std::string& v, const char* const (&values)[N]) {
    for (const char* o : values)
        if (v == o) return true;
    return false;
}

}  // namespace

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
    return std::tie(a.form_actions, a.flatten_fields, a.javascript, a.alternates, a.thumbnails, a.tags,
                    a.print_settings, a.search_index,
                    a.bookmarks) == std::tie(b.form_actions, b.flatten_fields, b.javascript, b.alternates, b.thumbnails,
                                             b.tags, b.print_settings, b.search_index, b.bookmarks);
}
bool operator==(const OptUser& a, const OptUser& b) {
    return std::tie(a.comments, a.metadata, a.object_data, a.attachments, a.external_refs, a.private_data,
                    a.hidden_layers) == std::tie(b.comments, b.metadata, b.object_data, b.attachments, b.external_refs,
                                                 b.private_data, b.hidden_layers);
}
bool operator==(const OptClean& a, const OptClean& b) {
    return std::tie(a.compression, a.flate_encode, a.lzw_to_flate, a.bad_bookmarks, a.bad_links, a.unused_dests,
                    a.optimize_content, a.web_view) == std::tie(b.compression, b.flate_encode, b.lzw_to_flate,
                                                                b.bad_bookmarks, b.bad_links, b.unused_dests,
                                                                b.optimize_content, b.web_view);
}
bool operator==(const OptSettings& a, const OptSettings& b) {
    return a.compat == b.compat && a.images == b.images && a.fonts == b.fonts && a.objects == b.objects &&
           a.user == b.user && a.clean == b.clean;
}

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
        v.form_actions = o.boolean("form_actions");
        v.flatten_fields = o.boolean("flatten_fields");
        v.javascript = o.boolean("javascript");
        v.alternates = o.boolean("alternates");
        v.thumbnails = o.boolean("thumbnails");
        v.tags = o.boolean("tags");
        v.print_settings = o.boolean("print_settings");
        v.search_index = o.boolean("search_index");
        v.bookmarks = o.boolean("bookmarks");
        return v;
    });
    s.user = r.record<OptUser>("user", [](Reader& u) {
        OptUser v;
        v.comments = u.boolean("comments");
        v.metadata = u.boolean("metadata");
        v.object_data = u.boolean("object_data");
        v.attachments = u.boolean("attachments");
        v.external_refs = u.boolean("external_refs");
        v.private_data = u.boolean("private_data");
        v.hidden_layers = u.boolean("hidden_layers");
        return v;
    });
    s.clean = r.record<OptClean>("clean", [](Reader& c) {
        OptClean v;
        v.compression = c.text("compression");
        v.flate_encode = c.boolean("flate_encode");
        v.lzw_to_flate = c.boolean("lzw_to_flate");
        v.bad_bookmarks = c.boolean("bad_bookmarks");
        v.bad_links = c.boolean("bad_links");
        v.unused_dests = c.boolean("unused_dests");
        v.optimize_content = c.boolean("optimize_content");
        v.web_view = c.boolean("web_view");
        return v;
    });
    if (!ok) return std::nullopt;
    return s;
}

json encodeSettings(const OptSettings& s) {
    const OptImages& i = s.images;
    const OptObjects& o = s.objects;
    const OptUser& u = s.user;
    const OptClean& c = s.clean;
    return {
        {"compat", s.compat},
        {"images",
         {{"enabled", i.enabled},
          {"color", kindJson(i.color)},
          {"gray", kindJson(i.gray)},
          {"mono", kindJson(i.mono)},
          {"only_smaller", i.only_smaller}}},
        {"fonts", {{"subset", s.fonts.subset}, {"unembed", s.fonts.unembed}}},
        {"objects",
         {{"form_actions", o.form_actions},
          {"flatten_fields", o.flatten_fields},
          {"javascript", o.javascript},
          {"alternates", o.alternates},
          {"thumbnails", o.thumbnails},
          {"tags", o.tags},
          {"print_settings", o.print_settings},
          {"search_index", o.search_index},
          {"bookmarks", o.bookmarks}}},
        {"user",
         {{"comments", u.comments},
          {"metadata", u.metadata},
          {"object_data", u.object_data},
          {"attachments", u.attachments},
          {"external_refs", u.external_refs},
          {"private_data", u.private_data},
          {"hidden_layers", u.hidden_layers}}},
        {"clean",
         {{"compression", c.compression},
          {"flate_encode", c.flate_encode},
          {"lzw_to_flate", c.lzw_to_flate},
          {"bad_bookmarks", c.bad_bookmarks},
          {"bad_links", c.bad_links},
          {"unused_dests", c.unused_dests},
          {"optimize_content", c.optimize_content},
          {"web_view", c.web_view}}},
    };
}

std::optional<std::pair<std::string, std::string>> unsupportedValue(const OptSettings& s) {
    if (!offered(s.compat, kCompatValues)) return {{"compat", s.compat}};
    const std::pair<const char*, const OptImageKind*> kinds[] = {
        {"color", &s.images.color}, {"gray", &s.images.gray}, {"mono", &s.images.mono}};
    for (auto [name, k] : kinds) {
        std::string at = std::string("images.") + name + ".";
        bool mono = k == &s.images.mono;
        if (!offered(k->method, kMethodValues)) return {{at + "method", k->method}};
        if (mono ? !offered(k->compression, kMonoCompressionValues)
                 : !offered(k->compression, kPictureCompressionValues))
            return {{at + "compression", k->compression}};
        if (!mono && k->quality && !offered(*k->quality, kQualityValues)) return {{at + "quality", *k->quality}};
    }
    if (!offered(s.clean.compression, kCleanCompressionValues)) return {{"clean.compression", s.clean.compression}};
    return std::nullopt;
}

}  // namespace wire
