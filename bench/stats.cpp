/*
 * Measures a callback with a steady clock and reduces the samples to a median and a nearest-rank
 * percentile. Both work on sorted copies, so the samples stay in run order and the first one
 * remains the cold run.
 */
#include "stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bench {
namespace {

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: with five runs the p95 is the slowest, which is what a reader expects.
    size_t rank = size_t(std::ceil(q * double(v.size())));
    // Ranks count from 1: 20 runs give rank 19, index 18. The clamp keeps q = 0 from wrapping
    // below index 0.
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

}  // namespace

double Stats::median() const {
    if (ms.empty()) return 0;
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Stats::p95() const {
    return quantile(ms, 0.95);
}

Stats timeRuns(int runs, const std::function<bool(std::string* error)>& fn) {
    Stats s;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::string error;
        bool ok = fn(&error);
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            // Earlier samples stay in ms, but the flag makes valid() false.
            s.failed = true;
            s.error = error;
            break;
        }
        s.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return s;
}

}  // namespace bench
