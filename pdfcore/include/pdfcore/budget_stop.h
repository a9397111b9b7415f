// Ending work that no device call interrupts.
#pragma once

#include <chrono>

namespace pdfcore {

// Once another thread sets *stop (non-zero), or once the deadline has passed, every further
// allocation charged to the budget now in force on the calling thread fails, so work that runs
// between device calls (inflating a font, decoding a picture) ends at its next allocation instead
// of running to its end. Lasts as long as that budget; no budget in force: nothing happens.
void stopBudgetWith(const int* stop,
                    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace pdfcore
