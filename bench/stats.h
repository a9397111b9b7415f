// Timings of repeated runs of one scenario.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Stats {
    std::vector<double> ms;  // every run in order; the first is the cold one
    bool failed = false;
    std::string error;  // why the scenario could not be measured

    double median() const;
    double p95() const;
    double first() const { return ms.empty() ? 0 : ms.front(); }
    bool valid() const { return !failed && !ms.empty(); }
};

// Runs fn `runs` times and records the wall time of each run in milliseconds. fn returns false
// (with an explanation in *error) when a run failed; the remaining runs are skipped.
Stats timeRuns(int runs, const std::function<bool(std::string* error)>& fn);

}  // namespace bench
