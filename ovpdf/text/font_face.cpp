#include "text/font_face.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <tuple>

#include "pdfcore/error.h"
#include "pdfcore/mupdf.h"

extern "C" int ucdn_get_script(uint32_t code);

namespace ovpdf::text {
namespace {

// Faces are kept for the life of the process: a document uses a handful of fonts, and reopening a
// font file for every request would cost more than keeping it.
std::mutex facesMutex;
std::map<std::string, FacePtr>& faceCache() {
    static std::map<std::string, FacePtr> cache;
    return cache;
}

// Fontconfig's configuration is loaded once; every query holds the mutex, as a configuration is
// not promised to be safe for concurrent use.
std::mutex fcMutex;
FcConfig* fcConfig() {
    static FcConfig* config = FcInitLoadConfigAndFonts();
    return config;
}

struct FontFile {
    std::string path;
    int index = 0;
};

FacePtr openCached(const FontFile& f) {
    std::string key = f.path + "#" + std::to_string(f.index);
    {
        std::lock_guard lock(facesMutex);
        auto it = faceCache().find(key);
        if (it != faceCache().end()) return it->second;
    }
    FacePtr face = FontFace::fromFile(f.path, f.index);
    std::lock_guard lock(facesMutex);
    return faceCache().emplace(key, face).first->second;  // null faces are remembered too
}

bool usableFormat(FcPattern* font) {
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return true;
    std::string f = reinterpret_cast<const char*>(format);
    return f == "TrueType" || f == "CFF";
}

// Installed fonts for the style in fontconfig's order of preference, only those with sfnt outlines;
// with cp, only those whose character set has it.
std::vector<FontFile> candidates(const std::string& family, bool bold, bool italic, std::optional<uint32_t> cp,
                                 size_t limit) {
    std::lock_guard lock(fcMutex);
    std::vector<FontFile> out;
    FcConfig* config = fcConfig();
    if (!config) return out;
    FcPattern* pat = FcPatternCreate();
    if (!pat) return out;
    if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcCharSet* wanted = nullptr;
    if (cp) {
        wanted = FcCharSetCreate();
        if (wanted) {
            FcCharSetAddChar(wanted, *cp);
            FcPatternAddCharSet(pat, FC_CHARSET, wanted);
        }
    }
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(config, pat, FcFalse, nullptr, &result);
    if (set) {
        for (int i = 0; i < set->nfont && out.size() < limit; ++i) {
            FcPattern* font = set->fonts[i];
            if (!usableFormat(font)) continue;
            if (cp) {
                FcCharSet* cs = nullptr;
                if (FcPatternGetCharSet(font, FC_CHARSET, 0, &cs) != FcResultMatch || !FcCharSetHasChar(cs, *cp))
                    continue;
            }
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            out.push_back({reinterpret_cast<const char*>(file), index});
        }
        FcFontSetDestroy(set);
    }
    if (wanted) FcCharSetDestroy(wanted);
    FcPatternDestroy(pat);
    return out;
}

std::mutex primaryMutex;
std::map<std::tuple<std::string, bool, bool>, FacePtr>& primaryCache() {
    static std::map<std::tuple<std::string, bool, bool>, FacePtr> cache;
    return cache;
}

// One of MuPDF's own fonts for cp's script, when it has one.
FacePtr builtinFor(fz_context* ctx, uint32_t cp) {
    int script = ucdn_get_script(cp);
    int len = 0, subfont = 0;
    const unsigned char* data = pdfcore::call(ctx, [&] { return fz_lookup_noto_font(ctx, script, 0, &len, &subfont); });
    if (!data || len <= 0) return nullptr;
    std::string key = "builtin:" + std::to_string(script) + "#" + std::to_string(subfont);
    {
        std::lock_guard lock(facesMutex);
        auto it = faceCache().find(key);
        if (it != faceCache().end()) return it->second;
    }
    FacePtr face = FontFace::fromStaticMemory(data, size_t(len), subfont, key);
    std::lock_guard lock(facesMutex);
    return faceCache().emplace(key, face).first->second;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

FacePtr FontFace::make(hb_blob_t* blob, int index, const std::string& key) {
    if (!blob || hb_blob_get_length(blob) == 0) {
        hb_blob_destroy(blob);
        return nullptr;
    }
    hb_face_t* face = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    std::shared_ptr<FontFace> f(new FontFace);
    f->face_ = face;
    f->key_ = key;
    if (hb_face_get_glyph_count(face) == 0) return nullptr;
    hb_blob_t* cff = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
    hb_blob_t* glyf = hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f'));
    f->cff_ = hb_blob_get_length(cff) > 0;
    bool outlines = f->cff_ || hb_blob_get_length(glyf) > 0;
    hb_blob_destroy(cff);
    hb_blob_destroy(glyf);
    if (!outlines) return nullptr;
    f->upem_ = std::max(16u, hb_face_get_upem(face));
    f->font_ = hb_font_create(face);
    hb_font_set_scale(f->font_, int(f->upem_), int(f->upem_));
    hb_font_make_immutable(f->font_);

    hb_font_extents_t ext{};
    if (hb_font_get_h_extents(f->font_, &ext) && ext.ascender > 0) {
        f->ascender_ = float(ext.ascender) / float(f->upem_);
        f->descender_ = float(ext.descender) / float(f->upem_);
    }
    f->bold_ = hb_style_get_value(f->font_, HB_STYLE_TAG_WEIGHT) >= 600;
    f->italic_ = hb_style_get_value(f->font_, HB_STYLE_TAG_ITALIC) > 0 ||
                 hb_style_get_value(f->font_, HB_STYLE_TAG_SLANT_ANGLE) != 0;

    char name[128] = {0};
    unsigned len = sizeof name;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, name);
    for (const char* p = name; *p; ++p)
        if (std::isalnum((unsigned char)*p) || *p == '-' || *p == '_') f->psName_ += *p;
    if (f->psName_.empty()) f->psName_ = "Font";
    return f;
}

FacePtr FontFace::fromFile(const std::string& path, int index) {
    return make(hb_blob_create_from_file_or_fail(path.c_str()), index, path + "#" + std::to_string(index));
}

FacePtr FontFace::fromStaticMemory(const unsigned char* data, size_t size, int index, const std::string& key) {
    return make(hb_blob_create_or_fail(reinterpret_cast<const char*>(data), unsigned(size), HB_MEMORY_MODE_READONLY,
                                       nullptr, nullptr),
                index, key);
}

FontFace::~FontFace() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
}

uint32_t FontFace::glyph(uint32_t cp) const {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(font_, cp, &g) ? g : 0;
}

float FontFace::advance(uint32_t gid) const {
    return float(hb_font_get_glyph_h_advance(font_, gid)) * 1000.0f / float(upem_);
}

std::string cleanFamilyName(const std::string& pdfName) {
    std::string s = pdfName;
    auto plus = s.find('+');
    if (plus == 6) s = s.substr(7);
    for (char sep : {',', '-'}) {
        auto at = s.find(sep);
        if (at != std::string::npos && at > 0) s = s.substr(0, at);
    }
    for (const char* tail : {"PSMT", "MT", "PS"})
        if (endsWith(s, tail) && s.size() > std::string(tail).size() + 1) s.resize(s.size() - std::string(tail).size());
    // "TimesNewRoman" -> "Times New Roman": fontconfig matches family names with their spaces.
    std::string spaced;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i > 0 && std::isupper((unsigned char)s[i]) && std::islower((unsigned char)s[i - 1])) spaced += ' ';
        spaced += s[i];
    }
    return spaced;
}

FontResolver::FontResolver(fz_context* ctx, const std::string& family, bool bold, bool italic)
    : ctx_(ctx), family_(cleanFamilyName(family)), bold_(bold), italic_(italic) {}

FacePtr FontResolver::primary() {
    if (primary_) return primary_;
    auto key = std::make_tuple(family_, bold_, italic_);
    {
        std::lock_guard lock(primaryMutex);
        auto it = primaryCache().find(key);
        if (it != primaryCache().end()) return primary_ = it->second;
    }
    for (const FontFile& f : candidates(family_, bold_, italic_, std::nullopt, 8))
        if ((primary_ = openCached(f))) break;
    if (!primary_) throw std::runtime_error("no usable font is installed");
    std::lock_guard lock(primaryMutex);
    primaryCache().emplace(key, primary_);
    return primary_;
}

FacePtr FontResolver::forChar(uint32_t cp) {
    FacePtr p = primary();
    if (p->covers(cp) || cp < 0x20) return p;
    auto it = byChar_.find(cp);
    if (it != byChar_.end()) return it->second;
    FacePtr found;
    for (const FontFile& f : candidates(family_, bold_, italic_, cp, 4)) {
        FacePtr face = openCached(f);
        if (face && face->covers(cp)) {
            found = face;
            break;
        }
    }
    if (!found) {
        FacePtr b = builtinFor(ctx_, cp);
        if (b && b->covers(cp)) found = b;
    }
    if (!found) found = p;
    byChar_.emplace(cp, found);
    return found;
}

}  // namespace ovpdf::text
