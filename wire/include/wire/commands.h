// The engine protocol's names in one place: every command the editor may send, the lane the engine
// runs it on, and the failure codes a reply can carry. Both sides, the tests and the bench name a
// command through these constants, so a misspelt name is a compile error, not an "unknown command"
// at run time. Adding a command starts here (see docs/ARCHITECTURE.md).
#pragma once

#include <wire/codes.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace wire {

// How the engine schedules a request.
enum class Lane {
    Urgent,  // the editor's UI waits on these (form values, final save)
    Query,   // read-only questions, answered while long jobs run
    Work,    // edits and produced files; at most two at once
};

// One command of the catalogue. `name` is a NUL-terminated literal, so `name.data()` can be
// handed to C-string interfaces.
struct Command {
    std::string_view name;
    Lane lane;
};

constexpr bool operator==(const Command& a, const Command& b) {
    return a.name == b.name && a.lane == b.lane;
}

namespace cmd {
inline constexpr Command annotsList{"annots.list", Lane::Query};
inline constexpr Command annotsAdd{"annots.add", Lane::Work};
inline constexpr Command annotsUpdate{"annots.update", Lane::Work};
inline constexpr Command annotsReply{"annots.reply", Lane::Work};
inline constexpr Command annotsDelete{"annots.delete", Lane::Work};
inline constexpr Command annotsDeleteAll{"annots.delete_all", Lane::Work};
inline constexpr Command annotsFlatten{"annots.flatten", Lane::Work};

inline constexpr Command createFromFiles{"create.from_files", Lane::Work};

inline constexpr Command docInfo{"doc.info", Lane::Query};
inline constexpr Command docSetMetadata{"doc.set_metadata", Lane::Work};
inline constexpr Command docSaveFinal{"doc.save_final", Lane::Urgent};

inline constexpr Command drawShape{"draw.shape", Lane::Work};

inline constexpr Command exportText{"export.text", Lane::Work};
inline constexpr Command exportImages{"export.images", Lane::Work};
inline constexpr Command exportDocx{"export.docx", Lane::Work};
inline constexpr Command exportPptx{"export.pptx", Lane::Work};
inline constexpr Command exportXlsx{"export.xlsx", Lane::Work};

inline constexpr Command formsList{"forms.list", Lane::Query};
inline constexpr Command formsAdd{"forms.add", Lane::Work};
inline constexpr Command formsUpdate{"forms.update", Lane::Work};
inline constexpr Command formsDelete{"forms.delete", Lane::Work};
inline constexpr Command formsSetValues{"forms.set_values", Lane::Urgent};
inline constexpr Command formsDetect{"forms.detect", Lane::Work};
inline constexpr Command formsFlatten{"forms.flatten", Lane::Work};

inline constexpr Command imagesExtract{"images.extract", Lane::Query};
inline constexpr Command imagesExportAll{"images.export_all", Lane::Work};
inline constexpr Command imagesInsert{"images.insert", Lane::Work};
inline constexpr Command imagesReplace{"images.replace", Lane::Work};

inline constexpr Command linksList{"links.list", Lane::Query};
inline constexpr Command linksAdd{"links.add", Lane::Work};
inline constexpr Command linksUpdate{"links.update", Lane::Work};
inline constexpr Command linksDelete{"links.delete", Lane::Work};
inline constexpr Command linksDetect{"links.detect", Lane::Work};

inline constexpr Command mediaAddVideo{"media.add_video", Lane::Work};
inline constexpr Command mediaExtractVideo{"media.extract_video", Lane::Query};

inline constexpr Command objectsList{"objects.list", Lane::Query};
inline constexpr Command objectsTransform{"objects.transform", Lane::Work};
inline constexpr Command objectsDelete{"objects.delete", Lane::Work};
inline constexpr Command objectsOrder{"objects.order", Lane::Work};
inline constexpr Command objectsRecolor{"objects.recolor", Lane::Work};
inline constexpr Command objectsCrop{"objects.crop", Lane::Work};
inline constexpr Command objectsReplaceColor{"objects.replace_color", Lane::Work};

inline constexpr Command ocrApply{"ocr.apply", Lane::Work};
inline constexpr Command ocrRemove{"ocr.remove", Lane::Work};

inline constexpr Command optimizeAudit{"optimize.audit", Lane::Query};
inline constexpr Command optimizeSpace{"optimize.space", Lane::Query};
inline constexpr Command optimizeFonts{"optimize.fonts", Lane::Query};
inline constexpr Command optimizePresets{"optimize.presets", Lane::Query};
inline constexpr Command optimizeSave{"optimize.save", Lane::Work};
inline constexpr Command optimizeRun{"optimize.run", Lane::Work};

inline constexpr Command pagesRotate{"pages.rotate", Lane::Work};
inline constexpr Command pagesDelete{"pages.delete", Lane::Work};
inline constexpr Command pagesDuplicate{"pages.duplicate", Lane::Work};
inline constexpr Command pagesMove{"pages.move", Lane::Work};
inline constexpr Command pagesInsertBlank{"pages.insert_blank", Lane::Work};
inline constexpr Command pagesInsertFile{"pages.insert_file", Lane::Work};
inline constexpr Command pagesReplace{"pages.replace", Lane::Work};
inline constexpr Command pagesExtract{"pages.extract", Lane::Work};
inline constexpr Command pagesSplit{"pages.split", Lane::Work};
inline constexpr Command pagesCrop{"pages.crop", Lane::Work};

inline constexpr Command securityInspect{"security.inspect", Lane::Query};
inline constexpr Command securityRemove{"security.remove", Lane::Work};

inline constexpr Command textParagraphs{"text.paragraphs", Lane::Query};
inline constexpr Command textAdd{"text.add", Lane::Work};
inline constexpr Command textEdit{"text.edit", Lane::Work};
inline constexpr Command textMoveArea{"text.move_area", Lane::Work};
inline constexpr Command textRecolorArea{"text.recolor_area", Lane::Work};
}  // namespace cmd

// The whole catalogue; the engine answers "unknown_command" for a name outside it and for one it
// does not implement yet.
inline constexpr std::array catalogue = {
    cmd::annotsList,      cmd::annotsAdd,           cmd::annotsUpdate,    cmd::annotsReply,   cmd::annotsDelete,
    cmd::annotsDeleteAll, cmd::annotsFlatten,       cmd::createFromFiles, cmd::docInfo,       cmd::docSetMetadata,
    cmd::docSaveFinal,    cmd::drawShape,           cmd::exportText,      cmd::exportImages,  cmd::exportDocx,
    cmd::exportPptx,      cmd::exportXlsx,          cmd::formsList,       cmd::formsAdd,      cmd::formsUpdate,
    cmd::formsDelete,     cmd::formsSetValues,      cmd::formsDetect,     cmd::formsFlatten,  cmd::imagesExtract,
    cmd::imagesExportAll, cmd::imagesInsert,        cmd::imagesReplace,   cmd::linksList,     cmd::linksAdd,
    cmd::linksUpdate,     cmd::linksDelete,         cmd::linksDetect,     cmd::mediaAddVideo, cmd::mediaExtractVideo,
    cmd::objectsList,     cmd::objectsTransform,    cmd::objectsDelete,   cmd::objectsOrder,  cmd::objectsRecolor,
    cmd::objectsCrop,     cmd::objectsReplaceColor, cmd::ocrApply,        cmd::ocrRemove,     cmd::optimizeAudit,
    cmd::optimizeSpace,   cmd::optimizeFonts,       cmd::optimizePresets, cmd::optimizeSave,  cmd::optimizeRun,
    cmd::pagesRotate,     cmd::pagesDelete,         cmd::pagesDuplicate,  cmd::pagesMove,     cmd::pagesInsertBlank,
    cmd::pagesInsertFile, cmd::pagesReplace,        cmd::pagesExtract,    cmd::pagesSplit,    cmd::pagesCrop,
    cmd::securityInspect, cmd::securityRemove,      cmd::textParagraphs,  cmd::textAdd,       cmd::textEdit,
    cmd::textMoveArea,    cmd::textRecolorArea,
};

namespace detail {
constexpr bool namesUnique() {
    for (std::size_t i = 0; i < catalogue.size(); ++i)
        for (std::size_t j = i + 1; j < catalogue.size(); ++j)
            if (catalogue[i].name == catalogue[j].name) return false;
    return true;
}
}  // namespace detail
static_assert(detail::namesUnique(), "a command name is listed twice");

}  // namespace wire
