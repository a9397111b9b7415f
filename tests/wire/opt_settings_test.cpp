// The optimisation settings codec: strict decoding, the encoded shape, round trips and equality.
// The cases are generated from one complete settings object by deleting or retyping each key.
#include <gtest/gtest.h>
#include <wire/opt_settings.h>

using nlohmann::json;
using wire::decodeSettings;
using wire::encodeSettings;
using wire::SettingsError;

namespace {

// "quality" is the one optional key; leaving it out for mono gives the complete object an example
// of its absence.
json kindJson(const char* compression, bool withQuality) {
    json k = {{"method", "bicubic"}, {"ppi", 150}, {"above", 225}, {"compression", compression}};
    if (withQuality) k["quality"] = "medium";
    return k;
}

// Returned by value, so each test can alter its own copy. It holds 51 key paths, counting records
// as well as leaves.
json full() {
    return {
        {"compat", "retain"},
        {"images",
         {{"enabled", true},
          {"color", kindJson("jpeg", true)},
          {"gray", kindJson("jpeg", true)},
          {"mono", kindJson("ccitt", false)},
          {"only_smaller", true}}},
        {"fonts", {{"subset", true}, {"unembed", {"Arial", "Times"}}}},
        {"objects",
         {{"form_actions", false},
          {"flatten_fields", false},
          {"javascript", true},
          {"alternates", true},
          {"thumbnails", true},
          {"tags", false},
          {"print_settings", false},
          {"search_index", true},
          {"bookmarks", false}}},
        {"user",
         {{"comments", false},
          {"metadata", true},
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
          {"unused_dests", false},
          {"optimize_content", true},
          {"web_view", false}}},
    };
}

// Every key path of the object, depth first in the object's own (sorted) order.
void paths(const json& j, const std::string& prefix, std::vector<std::string>& out) {
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string p = prefix.empty() ? it.key() : prefix + "." + it.key();
        // A record is listed before its members, so tests also delete and retype whole records:
        // "images", then "images.color", then "images.color.above".
        out.push_back(p);
        // Arrays are leaves: "fonts.unembed" is listed, its elements are not.
        if (it->is_object()) paths(*it, p, out);
    }
}

// Turns "images.color.ppi" into "/images/color/ppi". This works while no key contains a dot, a
// slash or a tilde, which JSON pointers treat specially.
json::json_pointer pointer(const std::string& dotted) {
    std::string s = "/" + dotted;
    for (char& c : s)
        if (c == '.') c = '/';
    return json::json_pointer(s);
}

bool isQuality(const std::string& path) {
    // The length test comes first because size() - 7 is unsigned and would wrap for a short path
    // such as "fonts". It also asks for at least one character before the word.
    return path.size() >= 8 && path.substr(path.size() - 7) == "quality";
}

TEST(OptSettings, FullObjectDecodesAndEncodesBackToItself) {
    auto s = decodeSettings(full());
    ASSERT_TRUE(s);
    // Compared as JSON, so a key dropped, added or retyped by the codec would show.
    EXPECT_EQ(encodeSettings(*s), full());
    EXPECT_EQ(s->fonts.unembed, (std::vector<std::string>{"Arial", "Times"}));
    EXPECT_EQ(s->images.color.quality, "medium");
    EXPECT_FALSE(s->images.mono.quality);
}

TEST(OptSettings, EveryMissingKeyButQualityFailsAndIsNamed) {
    std::vector<std::string> all;
    paths(full(), "", all);
    // Guards the loop below: with an empty or shortened path list it would pass without testing
    // much.
    ASSERT_GT(all.size(), 40u);
    for (const std::string& p : all) {
        json j = full();
        json::json_pointer ptr = pointer(p);
        // For a top-level key the parent pointer is the root, so "compat" is erased from the
        // object itself; "images.color.ppi" is erased from the color record.
        j[ptr.parent_pointer()].erase(ptr.back());
        SettingsError err;
        auto s = decodeSettings(j, &err);
        if (isQuality(p)) {
            ASSERT_TRUE(s) << p;
            EXPECT_FALSE(encodeSettings(*s)[ptr.parent_pointer()].contains("quality")) << p;
            continue;
        }
        EXPECT_FALSE(s) << p;
        EXPECT_EQ(err.kind, SettingsError::Missing) << p;
        // When a whole record is gone, the error names the record ("images"), not its first member
        // ("images.enabled").
        EXPECT_EQ(err.field, p);
    }
}

TEST(OptSettings, EveryWrongTypeFailsAndIsNamed) {
    std::vector<std::string> all;
    paths(full(), "", all);
    // A value of each other JSON type for each leaf and record.
    const json others[] = {json(1),          json("150"),    json(true),    json::array({"x"}),
                           json::array({1}), json::object(), json(nullptr), json(2.5)};
    for (const std::string& p : all) {
        json::json_pointer ptr = pointer(p);
        const json original = full()[ptr];
        for (const json& wrong : others) {
            // Skips values that are no mismatch. A list needs a closer look than its type: [1] is
            // an array too, but must fail because its element is not text. For integers 1 fits and
            // 2.5 does not, as the library gives them different types. An empty object fits a
            // record's type; its fault would be missing keys, not a wrong type.
            bool fits = original.is_array() ? wrong == json::array({"x"}) : wrong.type() == original.type();
            if (fits) continue;
            json j = full();
            j[ptr] = wrong;
            SettingsError err;
            auto s = decodeSettings(j, &err);
            // Null is the one mistyped value that is accepted, and only for quality, where it
            // means absent.
            if (isQuality(p) && wrong.is_null()) {
                ASSERT_TRUE(s) << p;
                EXPECT_FALSE(encodeSettings(*s)[ptr.parent_pointer()].contains("quality")) << p;
                continue;
            }
            EXPECT_FALSE(s) << p << " = " << wrong.dump();
            EXPECT_EQ(err.kind, SettingsError::WrongType) << p << " = " << wrong.dump();
            EXPECT_EQ(err.field, p) << wrong.dump();
        }
    }
}

TEST(OptSettings, NullQualityReadsAsAbsent) {
    json j = full();
    j["images"]["gray"]["quality"] = nullptr;
    auto s = decodeSettings(j);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->images.gray.quality);
    EXPECT_FALSE(encodeSettings(*s)["images"]["gray"].contains("quality"));
}

TEST(OptSettings, WholeNumbersOnly) {
    struct Case {
        json value;
        std::optional<int64_t> read;
    };
    // 150.0 is accepted because its value is whole. 1e20 is whole too but lies beyond int64_t,
    // whose maximum is about 9.2e18, as does 18446744073709551615 (2^64 - 1). Zero and negative
    // numbers decode: the codec checks type, not sense.
    const Case cases[] = {
        {json(150), 150},  {json(150.0), 150}, {json(-3), -3},   {json(0), 0},
        {json(150.5), {}}, {json(1e20), {}},   {json(-0.5), {}}, {json(18446744073709551615ull), {}},
        {json("150"), {}}, {json(true), {}},
    };
    for (const Case& c : cases) {
        json j = full();
        j["images"]["color"]["ppi"] = c.value;
        auto s = decodeSettings(j);
        ASSERT_EQ(s.has_value(), c.read.has_value()) << c.value.dump();
        if (s) {
            EXPECT_EQ(s->images.color.ppi, *c.read);
        }
    }
}

TEST(OptSettings, UnknownTextsRoundTripAndUnknownKeysDisappear) {
    json j = full();
    j["compat"] = "2.0";
    j["images"]["color"]["method"] = "lanczos";
    // One unknown key at the top level and one inside a record, since both levels must drop them.
    j["version"] = 3;
    j["clean"]["extra"] = true;
    auto s = decodeSettings(j);
    ASSERT_TRUE(s);
    json back = encodeSettings(*s);
    EXPECT_EQ(back["compat"], "2.0");
    EXPECT_EQ(back["images"]["color"]["method"], "lanczos");
    EXPECT_FALSE(back.contains("version"));
    EXPECT_FALSE(back["clean"].contains("extra"));
    // The engine names the first text it cannot act on.
    auto bad = wire::unsupportedValue(*s);
    ASSERT_TRUE(bad);
    // The method "lanczos" is unsupported as well, but compat is declared before images, so it is
    // the one reported.
    EXPECT_EQ(bad->first, "compat");
    EXPECT_EQ(bad->second, "2.0");
}

TEST(OptSettings, UnsupportedValuesAreFoundInDeclarationOrder) {
    struct Case {
        const char* path;
        json value;
        const char* named;  // nullptr: every value is supported
    };
    // Each row changes one value of an otherwise supported object. The compression rows show that
    // pictures and mono have separate lists: "ccitt" is refused for gray, "jpeg" for mono, while
    // "zip" is fine for mono.
    const Case cases[] = {
        {"images.color.method", "lanczos", "images.color.method"},
        {"images.gray.compression", "ccitt", "images.gray.compression"},
        {"images.mono.compression", "jpeg", "images.mono.compression"},
        {"images.color.quality", "best", "images.color.quality"},
        {"clean.compression", "max", "clean.compression"},
        {"compat", "1.5", nullptr},
        {"images.mono.compression", "zip", nullptr},
    };
    for (const Case& c : cases) {
        json j = full();
        j[pointer(c.path)] = c.value;
        auto s = decodeSettings(j);
        // Decoding must succeed even for unsupported texts; judging them is left to
        // unsupportedValue.
        ASSERT_TRUE(s) << c.path;
        auto bad = wire::unsupportedValue(*s);
        if (!c.named) {
            EXPECT_FALSE(bad) << c.path;
            continue;
        }
        ASSERT_TRUE(bad) << c.path;
        EXPECT_EQ(bad->first, c.named);
        EXPECT_EQ(bad->second, c.value.get<std::string>());
    }
}

TEST(OptSettings, TopLevelThatIsNotAnObjectGivesNothing) {
    // The last case wraps a valid object in an array, which must not be unpacked.
    for (const json& j : {json(), json("settings"), json(3), json::array({full()})}) {
        SettingsError err;
        EXPECT_FALSE(decodeSettings(j, &err)) << j.dump();
        EXPECT_EQ(err.kind, SettingsError::NotAnObject);
    }
}

TEST(OptSettings, EncodedShapeHasExactlyTheSchemaKeys) {
    auto s = decodeSettings(full());
    ASSERT_TRUE(s);
    json e = encodeSettings(*s);
    std::vector<std::string> encoded, expected;
    paths(e, "", encoded);
    paths(full(), "", expected);
    // Both lists come out in sorted key order, so comparing them finds missing and extra keys
    // alike.
    EXPECT_EQ(encoded, expected);
}

TEST(OptSettings, EveryFieldTakesPartInEquality) {
    auto base = decodeSettings(full());
    ASSERT_TRUE(base);
    std::vector<std::string> all;
    paths(full(), "", all);
    for (const std::string& p : all) {
        const json v = full()[pointer(p)];
        json changed;
        // The new value keeps the old one's type so that it still decodes: true becomes false, 150
        // becomes 151, "jpeg" becomes "jpegx". Records are skipped, as their leaves are visited on
        // their own.
        if (v.is_boolean())
            changed = !v.get<bool>();
        else if (v.is_number_integer())
            changed = v.get<int64_t>() + 1;
        else if (v.is_string())
            changed = v.get<std::string>() + "x";
        else if (v.is_array())
            changed = json::array({"Other"});
        else
            continue;
        json j = full();
        j[pointer(p)] = changed;
        auto s = decodeSettings(j);
        ASSERT_TRUE(s) << p;
        // A field left out of operator== would make the two compare equal here and be named by its
        // path.
        EXPECT_NE(*s, *base) << p;
    }
    // The unembed list is ordered, and an absent quality is not "medium".
    json swapped = full();
    // Two plain strings in braces make a JSON array; the library builds an object only when every
    // element is itself a pair starting with a string.
    swapped["fonts"]["unembed"] = {"Times", "Arial"};
    EXPECT_NE(*decodeSettings(swapped), *base);
    json noQuality = full();
    noQuality["images"]["color"].erase("quality");
    EXPECT_NE(*decodeSettings(noQuality), *base);
    EXPECT_EQ(*decodeSettings(encodeSettings(*base)), *base);
}

}  // namespace
