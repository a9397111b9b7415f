// Pieces every comment edit shares: appearance regeneration for the types the engine owns,
// mapping geometry onto a new rectangle, embedded files and the common entries of new comments.
#pragma once

#include <string>

#include "pdfcore/mupdf.h"

namespace ovpdf::annots {

// Asks MuPDF to synthesise the annotation's appearance again from its dictionary.
void regenerate(fz_context* ctx, pdf_annot* annot);

// Rebuilds the appearance of a comment whose type the engine owns (FreeText with the engine's own
// text layout, the others through MuPDF, which needs the page loaded); others are left as they are.
void refreshAppearance(fz_context* ctx, pdf_document* doc, int pageNo, pdf_obj* pageObj, pdf_obj* obj,
                       const std::string& type);

// Types whose appearance the engine may rebuild; others keep the appearance they came with.
bool engineOwned(fz_context* ctx, pdf_obj* annot, const std::string& subtype);

// Moves /Rect to newRect; for point-based types every point (/QuadPoints, /InkList, /L,
// /Vertices, /CL) follows the affine map from the old rectangle to the new one. A /Popup moves by
// the same offset.
void mapGeometry(fz_context* ctx, pdf_obj* annot, const std::string& subtype, fz_rect newRect);

std::string mimeFor(const std::string& name);
// Embeds the file (checksum, modification date) and returns a new file specification reference.
pdf_obj* embedFile(fz_context* ctx, pdf_document* doc, const std::string& path, const std::string& mime);
// /T author, /M and /CreationDate now, /NM a new id, /P the page.
void stampCommon(fz_context* ctx, pdf_obj* obj, pdf_obj* pageObj, const std::string& author);

}  // namespace ovpdf::annots
