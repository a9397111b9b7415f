// The printed result: one Markdown table, engine against peer, ratios rather than absolute times
// being what carries over between machines.
#pragma once

#include <ostream>
#include <vector>

#include "bench.h"

namespace bench {

// "engine / peer" as "0.84×"; "-" when either side is missing.
std::string ratio(const Row& row);

void printTable(std::ostream& out, const std::vector<Row>& rows, int runs);

// CPU model, core count and frequency governor, printed above the table.
void printMachine(std::ostream& out);

}  // namespace bench
