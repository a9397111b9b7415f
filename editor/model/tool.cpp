/*
 * Answers questions about a tool from one constant table of names, form types and click sizes. The
 * enum value is the row index, so lookups by tool go straight to a row, while toolFromName()
 * searches the rows and turns the index back into a tool.
 */
#include "model/tool.h"

#include <array>

namespace orvik {

namespace {

struct ToolInfo {
    const char* name;
    const char* formType;  // nullptr for tools that make no form field
    double w, h;
};

// Rows must follow the order of the Tool enum: Tool::note is 8 and reads row 8. A swapped pair
// would still compile but give both tools the wrong name, type and size.
constexpr std::array<ToolInfo, 31> kTools{{
    {"select", nullptr, 120, 80},    {"addText", nullptr, 220, 40},    {"addImage", nullptr, 200, 150},
    {"addVideo", nullptr, 320, 180}, {"shapeRect", nullptr, 120, 80},  {"shapeEllipse", nullptr, 120, 80},
    {"shapeLine", nullptr, 120, 80}, {"shapeArrow", nullptr, 120, 80}, {"note", nullptr, 120, 80},
    {"highlight", nullptr, 120, 80}, {"underline", nullptr, 120, 80},  {"strikeout", nullptr, 120, 80},
    {"squiggly", nullptr, 120, 80},  {"freetext", nullptr, 220, 40},   {"cRect", nullptr, 120, 80},
    {"cEllipse", nullptr, 120, 80},  {"cLine", nullptr, 120, 80},      {"cArrow", nullptr, 120, 80},
    {"pen", nullptr, 120, 80},       {"stamp", nullptr, 150, 45},      {"attach", nullptr, 120, 80},
    {"link", nullptr, 120, 20},      {"fText", "text", 180, 20},       {"fCheckbox", "checkbox", 14, 14},
    {"fRadio", "radio", 14, 14},     {"fCombo", "combo", 180, 20},     {"fList", "list", 160, 60},
    {"fButton", "button", 90, 24},   {"fDate", "date", 180, 20},       {"fSignature", "signature", 200, 44},
    {"crop", nullptr, 120, 80},
}};

const ToolInfo& info(Tool t) {
    return kTools[size_t(t)];
}

}  // namespace

std::optional<Tool> toolFromName(const QString& text) {
    for (size_t i = 0; i < kTools.size(); ++i) {
        if (text == QLatin1String(kTools[i].name)) return Tool(i);
    }
    return std::nullopt;
}

QString name(Tool t) {
    return QString::fromLatin1(info(t).name);
}

bool isMarkup(Tool t) {
    return t == Tool::highlight || t == Tool::underline || t == Tool::strikeout || t == Tool::squiggly;
}

bool isTwoPoint(Tool t) {
    return t == Tool::shapeLine || t == Tool::shapeArrow || t == Tool::cLine || t == Tool::cArrow;
}

// Decided by spelling: fText passes, freetext is excluded by name. A new tool whose name starts
// with a small f would count as a form field, so keep this in step with the formType column.
bool isFormField(Tool t) {
    const QString n = name(t);
    return n.startsWith(u'f') && n != QLatin1String("freetext");
}

std::optional<QString> formType(Tool t) {
    if (!info(t).formType) return std::nullopt;
    return QString::fromLatin1(info(t).formType);
}

QSizeF defaultSize(Tool t) {
    return {info(t).w, info(t).h};
}

}  // namespace orvik
