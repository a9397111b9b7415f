// The texts of the optimised-save dialog that are worked out from engine replies: the header's
// size line, the space table's numbers and the result of a save. Pure functions of their inputs.
#pragma once

#include <QString>
#include <QStringList>

#include "base/json.h"

namespace orvik {

// A reply number cut to a whole number toward zero; values outside a 64-bit integer (or not
// finite) read as 0.
long long wholeNumber(double v);

// "Now 1.2 MB  ·  PDF 1.7  ·  12 pages" for an "optimize.space" reply.
QString sizeLine(const Json& space);

// The reduction from before to after in whole percent, halves away from zero; 0 unless before > 0.
long long reductionPercent(double before, double after);

// The lines reported after a save: "<before> → <after>" (with "  (−N%)" when it shrank), then,
// each after an empty line, the "• " report lines and the "Note: " lines of the reply.
QStringList optimizeReport(const Json& reply);

// "12.3%": one decimal and a full stop, whatever the user's locale.
QString percentText(double percent);
// The width of a share's bar fill in a 100-point track: one point a percent, at least 1 and at
// most the track (a share above 100 or not a number does not draw outside it).
double barWidth(double percent);

}  // namespace orvik
