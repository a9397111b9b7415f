// "optimize.audit", "optimize.space" and "optimize.fonts": read-only reports of where a file's bytes
// go and which font programs it embeds.
#include <algorithm>
#include <cmath>
#include <qpdf/QPDF.hh>

#include "optimize/font_programs.h"
#include "optimize/space_audit.h"
#include "pdfcore/strings.h"
#include "pdfio/qpdf_open.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include <wire/commands.h>

namespace ovpdf {
namespace {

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
    return {{"total", a.total},
            {"images", images},
            {"fonts", fonts},
            {"content", content},
            {"other", std::max(0LL, a.total - images - fonts - content)}};
}

json space(Request& req) {
    Opened o = open(req);
    SpaceAudit a = audited(req, o);
    std::vector<std::pair<SpacePart, long long>> rows;
    for (size_t p = 0; p < size_t(SpacePart::Count); ++p)
        if (a.bytes[p] > 0) rows.push_back({SpacePart(p), a.bytes[p]});
    std::stable_sort(rows.begin(), rows.end(), [](auto& x, auto& y) { return x.second > y.second; });
    json list = json::array();
    for (auto [part, bytes] : rows) {
        double percent = a.total > 0 ? std::round(1000.0 * double(bytes) / double(a.total)) / 10.0 : 0.0;
        list.push_back({{"label", spacePartLabel(part)}, {"bytes", bytes}, {"percent", percent}});
    }
    std::string version = o.q->getPDFVersion();
    if (int ext = o.q->getExtensionLevel(); ext > 0) version += " ext " + std::to_string(ext);
    return {{"total", a.total},
            {"version", pdfcore::sanitizeUtf8(version)},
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
    takeQpdfWarnings(req, *o.q);
    return {{"fonts", list}};
}

OVPDF_COMMAND(wire::cmd::optimizeAudit, audit);
OVPDF_COMMAND(wire::cmd::optimizeSpace, space);
OVPDF_COMMAND(wire::cmd::optimizeFonts, fonts);

}  // namespace
}  // namespace ovpdf
