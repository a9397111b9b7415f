/*
 * Works out from a PDF font name which desktop family, class, weight and slant it stands for.
 * classifyFontName strips the subset tag, splits the name at the first hyphen or comma, and tries
 * the TeX pattern, then the table of known prefixes, then words within the name. readStyle fills
 * in weight and slant for the last two routes, while readTeXName sets them itself. The name is all
 * there is to go by; no font data is read.
 */
#include "pdfcore/font_names.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace pdfcore {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower takes no negative values other than EOF, which a plain char above 127 can be.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool has(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Cuts after the last plus sign: ABCDEF+Arial-BoldMT gives Arial-BoldMT. The result points into
// the caller's text, which must outlive it.
std::string_view withoutSubset(std::string_view name) {
    const size_t plus = name.rfind('+');
    return plus == std::string_view::npos ? name : name.substr(plus + 1);
}

const char* genericFamily(FontKind kind) {
    switch (kind) {
        case FontKind::serif:
            return "serif";
        case FontKind::sans:
            return "sans-serif";
        case FontKind::mono:
            return "monospace";
        case FontKind::unknown:
            break;
    }
    return "";
}

// Font names of PDF producers and TeX, and the family the desktop knows them by (the font
// configuration maps "Times", "Helvetica", "Courier", "Palatino" and the like to the metric
// clones it has). Longer prefixes first.
struct KnownFamily {
    // Lower case without spaces, like the key it is compared with.
    const char* prefix;
    const char* desktop;
    FontKind kind;
};
const KnownFamily kKnownFamilies[] = {
    {"timesnewroman", "Times", FontKind::serif},
    {"times", "Times", FontKind::serif},
    {"nimbusromno9l", "Times", FontKind::serif},
    {"nimbusroman", "Times", FontKind::serif},
    {"texgyretermes", "Times", FontKind::serif},
    {"helvetica", "Helvetica", FontKind::sans},
    {"arial", "Arial", FontKind::sans},
    {"nimbussanl", "Helvetica", FontKind::sans},
    {"nimbussans", "Helvetica", FontKind::sans},
    {"texgyreheros", "Helvetica", FontKind::sans},
    {"couriernew", "Courier", FontKind::mono},
    {"courier", "Courier", FontKind::mono},
    {"nimbusmonl", "Courier", FontKind::mono},
    {"nimbusmono", "Courier", FontKind::mono},
    {"texgyrecursor", "Courier", FontKind::mono},
    {"urwpalladiol", "Palatino", FontKind::serif},
    {"palatino", "Palatino", FontKind::serif},
    {"texgyrepagella", "Palatino", FontKind::serif},
    {"urwbookmanl", "Bookman", FontKind::serif},
    {"bookman", "Bookman", FontKind::serif},
    {"texgyrebonum", "Bookman", FontKind::serif},
    {"centuryschl", "New Century Schoolbook", FontKind::serif},
    {"newcenturyschlbk", "New Century Schoolbook", FontKind::serif},
    {"texgyreschola", "New Century Schoolbook", FontKind::serif},
    {"lmroman", "Latin Modern Roman", FontKind::serif},
    {"lmsans", "Latin Modern Sans", FontKind::sans},
    {"lmmono", "Latin Modern Mono", FontKind::mono},
    {"lmtypewriter", "Latin Modern Mono", FontKind::mono},
    {"georgia", "Georgia", FontKind::serif},
    {"cambria", "Cambria", FontKind::serif},
    {"garamond", "Garamond", FontKind::serif},
    {"verdana", "Verdana", FontKind::sans},
    {"calibri", "Calibri", FontKind::sans},
    {"tahoma", "Tahoma", FontKind::sans},
    {"consolas", "Consolas", FontKind::mono},
};

// The weight and slant a style part gives ("Bold", "BoldItalic", "Medi", "ReguItal", "Oblique").
void readStyle(std::string_view style, FontClass& c) {
    std::string s = lower(style);
    // Trimmed because classifyFontName joins two parts with a space: for NimbusRomNo9L-Medi the
    // text arrives as " Medi", and the test for a leading "medi" would miss it.
    s.erase(0, std::min(s.size(), s.find_first_not_of(" \t")));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    // The order decides: "extrabold" and "semibold" contain "bold", so they must be tested before
    // it. A style with none of these words leaves the weight as it was.
    if (has(s, "extrabold") || has(s, "ultrabold"))
        c.weight = 800;
    else if (has(s, "semibold") || has(s, "demibold") || has(s, "demi"))
        c.weight = 600;
    else if (has(s, "black") || has(s, "heavy"))
        c.weight = 900;
    else if (has(s, "bold") || endsWith(s, "bd") || (startsWith(s, "medi") && !startsWith(s, "medium")))
        c.weight = 700;  // "Medi" is the bold of the URW Type 1 fonts
    else if (has(s, "medium"))
        c.weight = 500;
    else if (has(s, "light"))
        c.weight = 300;
    if (has(s, "ital") || has(s, "obli") || has(s, "slant") || has(s, "kursiv") || endsWith(s, "it")) c.italic = true;
}

// TeX's Computer Modern (CMR10, CMBX12, CMSSI10, CMTT10) and EC (SFRM1000, SFBX1200) names carry
// the face in their letters.
bool readTeXName(const std::string& family, FontClass& c) {
    // The whole family must match, in capitals: CMSSBX10 splits into CM, SSBX and 10, and the
    // digits are not used.
    static const std::regex tex("^(CM|SF)([A-Z]+?)(\\d*)$");
    std::smatch m;
    if (!std::regex_match(family, m, tex)) return false;
    // Some codes count only in the SF names: SX is bold sans, SI italic sans, BI bold italic.
    const bool ec = m[1] == "SF";
    const std::string code = m[2];
    const bool sans = startsWith(code, "SS") || (ec && (code == "SX" || code == "SI"));
    c.kind = has(code, "TT") ? FontKind::mono : sans ? FontKind::sans : FontKind::serif;
    const bool bold =
        has(code, "BX") || code == "B" || code == "MIB" || code == "BSY" || (ec && (code == "SX" || code == "BI"));
    const bool italic = has(code, "TI") || has(code, "SL") || startsWith(code, "MI") || code == "ITT" || code == "U" ||
                        code == "SSI" || (ec && (code == "SI" || code == "BI" || code == "IT"));
    if (bold) c.weight = 700;
    c.italic = italic;
    // No Computer Modern family is asked for, only the generic one of its class: CMBX12 becomes
    // "serif" at weight 700.
    c.family = genericFamily(c.kind);
    c.known = true;
    return true;
}

}  // namespace

// The family alone, with its case kept: ABCDEF+TimesNewRomanPS-BoldMT is cut to TimesNewRomanPS
// and then to TimesNewRoman. A separator in first place does not cut, as nothing would be left.
std::string fontFamilyPart(std::string_view pdfFontName) {
    std::string n(withoutSubset(pdfFontName));
    const size_t cut = n.find_first_of("-,");
    if (cut != std::string::npos && cut > 0) n.resize(cut);
    // PSMT comes before its own ending MT, which would leave PS behind. One suffix goes at most,
    // and a name that is nothing but the suffix stays whole.
    for (std::string_view suffix : {"PSMT", "MT", "PS"}) {
        if (n.size() > suffix.size() && endsWith(n, suffix)) {
            n.resize(n.size() - suffix.size());
            break;
        }
    }
    return n;
}

FontClass classifyFontName(std::string_view pdfFontName) {
    FontClass c;
    std::string name(withoutSubset(pdfFontName));
    name.erase(0, std::min(name.size(), name.find_first_not_of(" \t\r\n")));
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (name.empty()) return c;
    std::string family = name, style;
    if (const size_t cut = name.find_first_of("-,"); cut != std::string::npos && cut > 0) {
        family = name.substr(0, cut);
        style = name.substr(cut + 1);
    }
    if (readTeXName(family, c)) return c;
    std::string key = lower(family);
    // "Times New Roman" and "TimesNewRoman" give the same key this way.
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    for (const KnownFamily& k : kKnownFamilies) {
        if (!startsWith(key, k.prefix)) continue;
        c.family = k.desktop;
        c.kind = k.kind;
        c.known = true;
        // What follows the family in the name is style too ("TimesNewRomanPS-BoldMT", "ArialBold",
        // "LMRomanSlant10").
        readStyle(key.substr(std::string_view(k.prefix).size()) + ' ' + style, c);
        return c;
    }
    // Unknown: its own family, in the class its name suggests.
    c.family = fontFamilyPart(name);
    // The whole name is searched, and the order settles overlaps: DejaVuSansMono is mono, and a
    // name with both "sans" and "serif" in it is sans.
    const std::string words = lower(name);
    if (has(words, "mono") || has(words, "typewriter") || has(words, "code"))
        c.kind = FontKind::mono;
    else if (has(words, "sans") || has(words, "gothic") || has(words, "grotesk"))
        c.kind = FontKind::sans;
    else if (has(words, "serif") || has(words, "roman"))
        c.kind = FontKind::serif;
    // Only the part after the separator counts here, so a family name such as Blackadder is not
    // taken for a heavy weight.
    readStyle(style, c);
    return c;
}

}  // namespace pdfcore
