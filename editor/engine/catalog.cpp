/*
 * Builds the argument objects of engine requests from records and inspector values. The functions
 * keep no state between calls and send nothing; each result is the caller's to send. Keys taken
 * over from a record go through copyIfPresent, so one that the record lacks is left out of the
 * request rather than sent as null.
 */
#include "engine/catalog.h"

#include <algorithm>

#include "base/values.h"

namespace orvik::catalog {

namespace {

// Annotation types whose colour the inspector may change.
bool hasColour(const QString& type) {
    // The match is exact, case included: "Highlight" passes and "highlight" does not.
    static const QStringList types{"Square",   "Circle",    "Line",      "Ink",       "Polygon",  "PolyLine",
                                   "FreeText", "Highlight", "Underline", "StrikeOut", "Squiggly", "Text"};
    return types.contains(type);
}

void copyIfPresent(const Json& from, Json& to, const char* key) {
    if (const Json* v = member(from, key)) to[key] = *v;
}

}  // namespace

QString markupLabel(const QString& kind) {
    if (kind.isEmpty()) return kind;
    return kind.left(1).toUpper() + kind.mid(1);
}

Json objectReference(const Json& record) {
    Json ref = Json::object();
    for (const char* key : {"id", "kind", "bbox"}) copyIfPresent(record, ref, key);
    return ref;
}

Json annotUpdateArgs(int page, const Json& annot, const QString& contents, double opacity, const QColor& color,
                     const Paint& fill) {
    Json args{{"page", page}, {"contents", contents.toStdString()}, {"opacity", opacity}};
    copyIfPresent(annot, args, "xref");
    if (hasColour(str(member(annot, "type")))) args["color"] = hexOf(color).toStdString();
    if (fill.on) args["fill"] = hexOf(fill.color).toStdString();
    return args;
}

Json fieldUpdateArgs(int page, const Json& field, const FieldProperties& props) {
    Json args{{"page", page},
              {"name", props.name.toStdString()},
              {"label", props.label.toStdString()},
              {"required", props.required},
              {"readonly", props.readonly},
              {"multiline", props.multiline},
              {"font_size", props.fontSize}};
    copyIfPresent(field, args, "xref");
    const QString type = str(member(field, "type"));
    if (type == QLatin1String("combo") || type == QLatin1String("list")) {
        Json options = Json::array();
        // Traced: " Red ", a line with one tab and "Blue" give ["Red", "Blue"]; on the tab line
        // from and to meet at 1, so nothing is added.
        for (const QString& line : props.optionsText.split(u'\n', Qt::SkipEmptyParts)) {
            // Spaces and tabs round a choice are not part of it; a line of only those is no choice.
            qsizetype from = 0, to = line.size();
            while (from < to && (line[from] == u' ' || line[from] == u'\t')) ++from;
            while (to > from && (line[to - 1] == u' ' || line[to - 1] == u'\t')) --to;
            if (to > from) options.push_back(line.mid(from, to - from).toStdString());
        }
        // Set even when no line was left, so an emptied list goes out as [] instead of a missing
        // key.
        args["options"] = options;
    }
    return args;
}

Json recolorArgs(int page, const std::vector<Json>& objectRecords, const Paint& fill, const Paint& stroke) {
    Json objects = Json::array();
    bool anyForm = false;
    for (const Json& r : objectRecords) {
        objects.push_back(objectReference(r));
        // One form anywhere in the selection is enough to send the fill for all of it.
        anyForm = anyForm || str(member(r, "kind")) == QLatin1String("form");
    }
    Json args{{"page", page}, {"objects", objects}};
    if (fill.on || anyForm) args["fill"] = hexOf(fill.color).toStdString();
    if (stroke.on) args["stroke"] = hexOf(stroke.color).toStdString();
    return args;
}

std::vector<Json> markupRequests(const QString& kind, const std::vector<MarkupPage>& pages, const QColor& color,
                                 const QString& author, const QString& text) {
    std::vector<Json> out;
    for (const MarkupPage& p : pages) {
        Json quads = Json::array();
        for (const auto& q : p.quads) quads.push_back(Json(std::vector<double>(q.begin(), q.end())));
        Json args{{"page", p.page},
                  {"kind", kind.toStdString()},
                  {"quads", quads},
                  {"color", hexOf(color).toStdString()},
                  {"author", author.toStdString()}};
        // out is empty only on the first pass, so for a selection over pages 3 and 4 the text goes
        // with page 3 alone.
        if (out.empty()) args["contents"] = text.toStdString();
        out.push_back(std::move(args));
    }
    return out;
}

// dest_page counts from 0: with pageCount 10, page 3 gives 2, page 0 gives 0 and page 99 gives 9.
// The upper bound is kept at 0 or more, since clamp needs it not to be below the lower one. Any
// kind besides 0 and 1 is taken as a file.
Json linkTarget(int kind, const QString& url, int page, int pageCount, const QString& file) {
    if (kind == 0) return Json{{"uri", url.toStdString()}};
    // In 64 bits: page - 1 of the smallest int would overflow.
    if (kind == 1) return Json{{"dest_page", std::clamp<long long>(page - 1LL, 0, std::max(pageCount - 1, 0))}};
    return Json{{"file", file.toStdString()}};
}

}  // namespace orvik::catalog
