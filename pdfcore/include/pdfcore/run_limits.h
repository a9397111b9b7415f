// Limits on one run of a page's content through a device, so that a page built never to finish (a
// pattern that draws itself, a tile repeated billions of times, forms that use each other a billion
// times over) ends its run instead of holding a thread for hours: a stop flag another thread may
// set, a time limit, and caps on how often one use of a tiling pattern may repeat its tile and on
// how deep patterns may nest. The engine runs every request's page reading under them, and the
// editor its rendering, page recording and text reading.
#pragma once

#include <chrono>

#include "pdfcore/mupdf.h"

namespace pdfcore {

struct RunLimits {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Set (non-zero) by another thread to stop the run; null: nothing stops it but the other limits.
    const int* stop = nullptr;
    // The run paints every repeat of a tile (drawing into pixels): the repeat cap applies. A run
    // that only records or reads the content meets each tile once.
    bool painting = true;
};

// Why a run under limits ended early.
enum class Trip { None, Time, Tiles, Nesting, Stopped };

// A device that checks the limits before passing each call on to target. A limit that trips sets
// cookie->abort (so MuPDF's own checks stop as well) and throws MuPDF's abort error from inside the
// interpreter, which lets aborts through every level of nesting. Closing calls (pop clip, end group,
// end mask, end tile) always pass, so the target's nesting stays balanced. When `shared` is given,
// it is told what tripped too (for a caller that does not keep the device past the run).
fz_device* newLimitDevice(fz_context* ctx, fz_device* target, fz_cookie* cookie, const RunLimits& limits,
                          Trip* shared = nullptr);

// What tripped on a device made by newLimitDevice (Trip::None while nothing has).
Trip tripOf(fz_device* limitDevice);

// The stop flag as another thread left it.
inline bool stopped(const int* stop) {
    return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
}
inline void setStop(int* stop) {
    __atomic_store_n(stop, 1, __ATOMIC_RELAXED);
}

}  // namespace pdfcore
