// "optimize.audit", "optimize.space" and "optimize.fonts": read-only reports of where a file's bytes
// go and which font programs it embeds.
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <qpdf/QPDF.hh>
#include <utility>

#include "optimize/font_programs.h"
#include "optimize/space_audit.h"
#include "pdfcore/strings.h"
#include "pdfio/qpdf_open.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf {
namespace {

// The path is kept beside the open document because the space audit needs both.
struct Opened {
    std::string path;
    std::unique_ptr<QPDF> q;
};

Opened open(Request& req) {
    Opened o;
    o.path = req.args.src();
    openSource(req);  // the engine's own checks and sentences for every source
    o.q = openQpdfSource(o.path, req.args.password());
    return o;
}

// Turns whatever the audit throws into the "damaged" failure with the cause as detail. Failure
// passes through with its own code, and bad_alloc has to be caught ahead of std::exception, its
// base, or running out of memory would be reported as a damaged file.
SpaceAudit audited(Request& req, Opened& o) {
    try {
        SpaceAudit a = auditSpace(*o.q, o.path);
        takeQpdfWarnings(req, *o.q);
        return a;
    } catch (const Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(code::open, msg::damaged, std::string("space audit: ") + e.what());
    }
}

json audit(Request& req) {
    Opened o = open(req);
    SpaceAudit a = audited(req, o);
    long long images = a[SpacePart::Images];
    long long fonts = a[SpacePart::Fonts];
    long long content = a[SpacePart::Content] + a[SpacePart::FormXObjects];
    // "other" is what the named parts leave over: a total of 1000 with 600, 200 and 150 gives 50.
    // It is held at 0 should the parts add up to more than the total.
    return {{"total", a.total},
            {"images", images},
            {"fonts", fonts},
            {"content", content},
            {"other", std::max(0LL, a.total - images - fonts - content)}};
}

// "1.4" -> {1, 4}; nullopt for anything that is not a version number.
std::optional<std::pair<int, int>> versionNumbers(const std::string& v) {
    const size_t dot = v.find('.');
    // The length limit leaves at most six digits on either side of the dot, so stoi below cannot
    // overflow.
    if (dot == 0 || dot == std::string::npos || dot + 1 == v.size() || v.size() > 8) return std::nullopt;
    // Also turns down a second dot, as in "1.4.2".
    for (size_t i = 0; i < v.size(); ++i)
        if (i != dot && (v[i] < '0' || v[i] > '9')) return std::nullopt;
    return std::make_pair(std::stoi(v.substr(0, dot)), std::stoi(v.substr(dot + 1)));
}

// The file's version as readers take it: the header's, or the catalogue's /Version when that is
// later (an incremental update raises a version there, not in the header).
std::string fileVersion(QPDF& q) {
    std::string version = q.getPDFVersion();
    QPDFObjectHandle catalogVersion = q.getRoot().getKey("/Version");
    if (catalogVersion.isName()) {
        const std::string named = catalogVersion.getName().substr(1);
        const auto header = versionNumbers(version), later = versionNumbers(named);
        // Pairs compare as numbers, major first, so 1.10 is later than 1.7, which a text
        // comparison would get wrong. A header that does not parse loses to any catalogue version
        // that does. The catalogue's version is returned without the extension level.
        if (later && (!header || *later > *header)) return named;
    }
    // Gives "1.7 ext 8" for extension level 8.
    if (int ext = q.getExtensionLevel(); ext > 0) version += " ext " + std::to_string(ext);
    return version;
}

json space(Request& req) {
    Opened o = open(req);
    SpaceAudit a = audited(req, o);
    std::vector<std::pair<SpacePart, long long>> rows;
    for (size_t p = 0; p < size_t(SpacePart::Count); ++p)
        if (a.bytes[p] > 0) rows.push_back({SpacePart(p), a.bytes[p]});
    // Largest first; parts of equal size keep the order of SpacePart.
    std::stable_sort(rows.begin(), rows.end(), [](auto& x, auto& y) { return x.second > y.second; });
    json list = json::array();
    for (auto [part, bytes] : rows) {
        // Rounded to one decimal: 1234 of 10000 bytes gives 123.4, then 123, then 12.3. Rows are
        // rounded singly, so they need not add up to exactly 100.
        double percent = a.total > 0 ? std::round(1000.0 * double(bytes) / double(a.total)) / 10.0 : 0.0;
        list.push_back({{"label", spacePartLabel(part)}, {"bytes", bytes}, {"percent", percent}});
    }
    return {{"total", a.total},
            {"version", pdfcore::sanitizeUtf8(fileVersion(*o.q))},
            {"pages", (long long)o.q->getAllPages().size()},
            {"rows", list},
            {"linearized", o.q->isLinearized()}};
}

json fonts(Request& req) {
    Opened o = open(req);
    json list = json::array();
    for (const EmbeddedFont& f : embeddedFonts(*o.q))
        list.push_back(
            {{"plain", pdfcore::sanitizeUtf8(f.plain)}, {"subset", f.subset}, {"type", f.type}, {"bytes", f.bytes}});
    // Comes after the fonts are read, so that warnings raised by that reading are included.
    takeQpdfWarnings(req, *o.q);
    return {{"fonts", list}};
}

OVPDF_COMMAND(wire::cmd::optimizeAudit, audit);
OVPDF_COMMAND(wire::cmd::optimizeSpace, space);
OVPDF_COMMAND(wire::cmd::optimizeFonts, fonts);

}  // namespace
}  // namespace ovpdf
