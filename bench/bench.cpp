/*
 * Collects the scenario groups that static initialisers register, and keeps the result rows and
 * the shared engine those groups use.
 */
#include "bench.h"

#include <sys/stat.h>

#include <algorithm>

namespace bench {

EngineDriver& Bench::engine() {
    if (!engine_) engine_ = std::make_unique<EngineDriver>();
    return *engine_;
}

void Bench::add(Row row) {
    rows_.push_back(std::move(row));
}

std::vector<RowGroup>& rowGroups() {
    // A local static is constructed on first call, so registration works whichever source file's
    // initialisers run first.
    static std::vector<RowGroup> groups;
    return groups;
}

bool registerRows(const std::string& area, RowsFn fn) {
    auto& g = rowGroups();
    g.push_back({area, std::move(fn)});
    // The stable sort keeps groups of one area in registration order.
    std::stable_sort(g.begin(), g.end(), [](const RowGroup& a, const RowGroup& b) { return a.area < b.area; });
    return true;
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

}  // namespace bench
