// Running a peer command-line tool on the same input: fork/exec (no shell), standard output and
// error discarded, wall time per run, the size of the file it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "stats.h"

namespace bench {

struct PeerRun {
    std::string name;  // the command line as shown in the table, e.g. "qpdf --decrypt"
    Stats stats;
    long long outBytes = -1;  // size of `output` after the last run, -1 when none
};

// True when `program` is found on PATH.
bool havePeer(const std::string& program);

// Runs argv `runs` times; a non-zero exit status is a failed run. `output` (may be empty) is
// removed before each run and measured after the last. `shown` names the peer in the table
// (defaults to argv[0] plus its options).
PeerRun timePeer(const std::vector<std::string>& argv, int runs, const std::string& output = {},
                 const std::string& shown = {});

}  // namespace bench
