// ovpdf_bench: measures the engine against command-line peers on generated inputs and prints one
// Markdown table.
//   ovpdf_bench [--runs N] [--only AREA[,AREA...]] [--list]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>

#include "bench.h"
#include "table.h"

int main(int argc, char** argv) {
    int runs = 5;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value fails this test and ends in the usage message with status
        // 2.
        if (a == "--runs" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which max() raises to one run.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            std::string area;
            while (std::getline(list, area, ',')) only.insert(area);
        } else if (a == "--list") {
            // Returns before the data folder is created or an engine is started.
            for (const auto& g : bench::rowGroups()) std::cout << g.area << "\n";
            return 0;
        } else {
            std::cerr << "usage: ovpdf_bench [--runs N] [--only AREA[,AREA...]] [--list]\n";
            return 2;
        }
    }
    bench::Bench b(runs, bench::inputs::dataDir());
    for (const auto& g : bench::rowGroups()) {
        if (!only.empty() && !only.count(g.area)) continue;
        // Progress goes to standard error, which keeps standard output clear for the table.
        std::cerr << "bench: " << g.area << "\n";
        try {
            g.fn(b);
        } catch (const std::exception& e) {
            // An exception ends just its own group: rows it had already added stay, this row
            // records the reason, and the next group still runs.
            bench::Row failed(g.area);
            failed.notes = std::string("rows failed: ") + e.what();
            b.add(std::move(failed));
        }
    }
    bench::printMachine(std::cout);
    bench::printTable(std::cout, b.rows(), runs);
    return 0;
}
