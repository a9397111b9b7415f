// The AcroForm field tree as the engine reads and edits it: which field a widget belongs to, the
// field's fully qualified name and type, inherited entries, radio and check box states, and the
// /AcroForm dictionary with the shared resources new fields need.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf::forms {

using json = nlohmann::json;

// The terminal field a widget belongs to: the widget itself when it carries /T (or has no
// parent), otherwise its /Parent.
pdf_obj* fieldOf(fz_context* ctx, pdf_obj* widget);
std::string fullName(fz_context* ctx, pdf_obj* field);
int fieldFlags(fz_context* ctx, pdf_obj* field);
// "text", "date", "checkbox", "radio", "combo", "list", "button", "signature"; "" when unknown.
std::string fieldType(fz_context* ctx, pdf_obj* field);
// The widgets of a terminal field (its kids, or itself when merged).
std::vector<pdf_obj*> widgetsOf(fz_context* ctx, pdf_obj* field);
// Names of a button widget's appearance states other than Off.
std::vector<std::string> onStates(fz_context* ctx, pdf_obj* widget);
// Display texts of a choice field's /Opt.
std::vector<std::string> options(fz_context* ctx, pdf_obj* field);
// Default-appearance size (0 = automatic) and colour of a widget.
float fontSize(fz_context* ctx, pdf_obj* widget);

json fieldRecord(fz_context* ctx, pdf_obj* widget, int xref);

// Every terminal field of the document by fully qualified name.
std::map<std::string, pdf_obj*> fieldsByName(fz_context* ctx, pdf_document* doc);

// The catalog's /AcroForm with /Fields, /DA and /DR fonts Helv and ZaDb, created when missing.
pdf_obj* ensureAcroForm(fz_context* ctx, pdf_document* doc);
pdf_obj* acroForm(fz_context* ctx, pdf_document* doc);  // null when absent

// Page index of every widget dictionary (by object pointer), from the pages' /Annots.
std::map<pdf_obj*, int> widgetPages(fz_context* ctx, pdf_document* doc);

}  // namespace ovpdf::forms
