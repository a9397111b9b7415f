// The argument rules of engine commands that are more than copying values: which keys a request
// carries for which item, how records go back "as received", and the labels derived from values.
// The command names and the other arguments are written where each command is sent.
#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <vector>

#include "engine/engine_failure.h"

namespace orvik::catalog {

// The undo label of a text markup kind: "highlight" -> "Highlight", "strikeout" -> "Strikeout".
QString markupLabel(const QString& kind);

// {"id", "kind", "bbox"} copied unchanged (same JSON types) from an object record.
Json objectReference(const Json& objectRecord);

// A fill or outline as the inspector shows it: its colour, and whether its switch is on.
struct Paint {
    bool on = false;
    QColor color;
};

// "annots.update" for the inspector's edit of a comment: "color" only for the annotation types
// that have one, "fill" only when the inspector's fill is on; "xref" as received.
Json annotUpdateArgs(int page, const Json& annot, const QString& contents, double opacity, const QColor& color,
                     const Paint& fill);

// The field properties of the inspector.
struct FieldProperties {
    QString name;
    QString label;
    bool required = false;
    bool readonly = false;
    bool multiline = false;
    double fontSize = 0;
    QString optionsText;  // one choice a line, for "combo" and "list" fields
};
// "forms.update" for the field properties: "options" (one per line of optionsText, without the
// spaces and tabs round it, blank lines dropped) only for "combo" and "list" fields; "xref" as received.
Json fieldUpdateArgs(int page, const Json& field, const FieldProperties& props);

// "objects.recolor": "fill" when the fill is on, and also when any selected object is a form
// XObject; "stroke" when the outline is on.
Json recolorArgs(int page, const std::vector<Json>& objectRecords, const Paint& fill, const Paint& stroke);

// One page of a text-markup selection: a quad per line, [minX, maxY, maxX, maxY, minX, minY, maxX, minY].
struct MarkupPage {
    int page = 0;
    std::vector<std::array<double, 8>> quads;
};
// The "annots.add" arguments of a markup over several pages: one request per page, in order, and
// only the first carries the selected text as "contents".
std::vector<Json> markupRequests(const QString& kind, const std::vector<MarkupPage>& pages, const QColor& color,
                                 const QString& author, const QString& text);

// A link target: kind 0 web address, 1 page (1-based, kept within 1..pageCount), 2 file.
Json linkTarget(int kind, const QString& url, int page, int pageCount, const QString& file);

}  // namespace orvik::catalog
