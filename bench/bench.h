// The bench's shared vocabulary: a scenario is measured on the engine and, where one exists, on a
// command-line peer with the same input, and becomes one row of the printed table.
// Areas register their scenarios from their own rows_<area>.cpp:
//
//   OVBENCH_ROWS("pages", [](Bench& b) {
//       std::string in = inputs::mixedPdf(100, 7);
//       Stats engine = b.engine().time(wire::cmd::pagesRotate, {...}, b.runs());
//       PeerRun peer = timePeer({"qpdf", "--rotate=+90", in, out}, b.runs(), out);
//       Row row("pages.rotate, 100 pages");
//       row.engine = engine;
//       row.peer = peer;
//       b.add(std::move(row));
//   });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "inputs.h"
#include "peer.h"
#include "stats.h"

namespace bench {

struct Row {
    explicit Row(std::string name = {}) : scenario(std::move(name)) {}
    std::string scenario;
    Stats engine;
    std::optional<PeerRun> peer;  // absent: no peer for this scenario
    long long engineBytes = -1;   // output size, -1 when the scenario writes nothing
    std::string notes;
};

class Bench {
public:
    Bench(int runs, std::string dataDir) : runs_(runs), dataDir_(std::move(dataDir)) {}

    int runs() const { return runs_; }
    // A folder for outputs of this run (inside the build folder).
    const std::string& outDir() const { return dataDir_; }
    // One engine process shared by the rows that do not measure start-up; started on first use.
    EngineDriver& engine();

    void add(Row row);
    const std::vector<Row>& rows() const { return rows_; }

private:
    int runs_;
    std::string dataDir_;
    std::unique_ptr<EngineDriver> engine_;
    std::vector<Row> rows_;
};

using RowsFn = std::function<void(Bench&)>;

struct RowGroup {
    std::string area;
    RowsFn fn;
};

// Rows run grouped by area, areas in name order.
std::vector<RowGroup>& rowGroups();
bool registerRows(const std::string& area, RowsFn fn);

// Size of a file in bytes, -1 when it does not exist.
long long fileSize(const std::string& path);

}  // namespace bench

#define OVBENCH_CONCAT_(a, b) a##b
#define OVBENCH_CONCAT(a, b) OVBENCH_CONCAT_(a, b)
#define OVBENCH_ROWS(area, fn) \
    static const bool OVBENCH_CONCAT(ovbenchRows_, __LINE__) = ::bench::registerRows(area, fn)
