// The appearance of a list box widget as both programs draw it: the field's options from the first
// one shown down, each chosen option (/V: one text or, for a multiple-choice list, several) on a
// band of the selection colour, in the field's /DA font, size and colour inside its /MK
// background and border. MuPDF's own appearance for a list box lists the options and does not
// show which ones are chosen.
#pragma once

#include "pdfcore/mupdf.h"

namespace pdfcore {

// The band behind a chosen option, in RGB from 0 to 1.
inline constexpr float kListSelection[3] = {0.6f, 0.76f, 0.86f};

// Writes widget's normal appearance (/AP /N) as above. When the chosen options lie below the
// rows that fit and /TI names no first row, the list starts so that the first chosen one shows.
// Returns false and changes nothing when widget is not a list box, or when a shown option has a
// character outside WinAnsi (the standard font the appearance uses cannot draw it).
bool putListBoxAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget);

}  // namespace pdfcore
