// A drawing device that draws nothing: it notes, per content operator, what MuPDF's run processor
// painted while that operator ran (bounds after clipping, kind, colours). The lister sets the current
// operator before forwarding each one, so a form XObject's whole drawing lands on its "Do".
#pragma once

#include <optional>
#include <vector>

#include "content/op_walk.h"
#include "pdfcore/color.h"
#include "pdfcore/handles.h"

namespace ovpdf::content {

// What one operator painted.
struct Marks {
    fz_rect bbox = fz_empty_rect;       // device space, clipped
    fz_rect textReach = fz_empty_rect;  // device space, the glyphs' bounds before any clip
    bool drew = false;
    bool text = false;  // glyphs (visible or not)
    bool visibleText = false;
    bool other = false;                        // anything but glyphs
    bool clipText = false;                     // glyphs that clip what follows (render modes 4-7)
    std::optional<pdfcore::Rgb> fill, stroke;  // the first non-pattern colours used
    int imageW = 0, imageH = 0;
    bool stencil = false;  // an image mask painted in the fill colour
};

struct ProbeState {
    int currentOp = 0;
    std::vector<Marks> marks;  // indexed by operator
    std::vector<fz_rect> clips;
    std::vector<fz_rect> maskAreas;
    int maskDepth = 0;       // inside a soft mask's definition nothing is painted
    int tileDepth = 0;       // inside a pattern cell colours are the pattern's, not the object's
    long long calls = 0;     // drawing calls so far; past kMaxWalkOps more than the operators make, the run ends
    bool overLimit = false;  // it was
    Marks& current();
};

// The device reads and writes state, which must outlive it.
pdfcore::Device newProbeDevice(fz_context* ctx, ProbeState& state);

}  // namespace ovpdf::content
