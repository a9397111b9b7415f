/*
 * Turns measured rows into a Markdown table and prints a line about the machine. Each row passes
 * through small formatters that turn a missing or failed measurement into "-", so a broken
 * scenario still gets its line and the reason goes to the notes column. Nothing is kept between
 * calls; the text goes straight to the caller's stream.
 */
#include "table.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace bench {
namespace {

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string ms(const Stats& s) {
    if (!s.valid()) return "-";
    // Short times keep two decimals, long ones none: 9.5 prints as "9.50 ms", 12.4 as "12 ms".
    return s.median() < 10 ? fmt("%.2f ms", s.median()) : fmt("%.0f ms", s.median());
}

std::string size(long long bytes) {
    // A negative size means there is none to show; zero is a real size and prints as "0 B".
    if (bytes < 0) return "-";
    // Each unit is kept up to ten of the next one, so small differences stay visible: 10239 prints
    // as "10239 B", 10240 as "10.0 KiB".
    if (bytes < 10 * 1024) return std::to_string(bytes) + " B";
    if (bytes < 10ll * 1024 * 1024) return fmt("%.1f KiB", double(bytes) / 1024);
    return fmt("%.2f MiB", double(bytes) / (1024.0 * 1024.0));
}

// Returns the value after the colon on the first line starting with key, or the whole first line
// when key is empty. A file that cannot be read ends the loop at once and gives "unknown".
std::string firstLineOf(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (key.empty() || line.rfind(key, 0) == 0) return key.empty() ? line : line.substr(line.find(':') + 2);
    return "unknown";
}

}  // namespace

std::string ratio(const Row& row) {
    // A peer median of zero is refused here because it is the divisor below.
    if (!row.engine.valid() || !row.peer || !row.peer->stats.valid() || row.peer->stats.median() <= 0) return "-";
    // The two escaped bytes are the multiplication sign in UTF-8: 8.4 ms against 10 ms gives 0.84
    // followed by that sign.
    return fmt("%.2f\xC3\x97", row.engine.median() / row.peer->stats.median());
}

void printTable(std::ostream& out, const std::vector<Row>& rows, int runs) {
    out << "| scenario | engine median | engine p95 | peer | peer median | ratio (engine/peer) | engine size | peer "
           "size "
           "| notes |\n";
    out << "|---|---:|---:|---|---:|---:|---:|---:|---|\n";
    for (const Row& r : rows) {
        std::string notes = r.notes;
        auto addNote = [&](const std::string& n) { notes += (notes.empty() ? "" : "; ") + n; };
        if (!r.engine.error.empty()) addNote("engine failed: " + r.engine.error);
        if (r.peer && !r.peer->stats.valid()) addNote(r.peer->name + ": " + r.peer->stats.error);
        // With a single run the median already is the cold time, so the note would only repeat it.
        if (r.engine.valid() && r.engine.ms.size() > 1) addNote("cold " + fmt("%.1f ms", r.engine.first()));
        // The engine's size may be zero, but the peer's is the divisor and must be above it.
        if (r.engineBytes >= 0 && r.peer && r.peer->outBytes > 0)
            addNote("size ratio " + fmt("%.3f", double(r.engineBytes) / double(r.peer->outBytes)));
        out << "| " << r.scenario << " | " << ms(r.engine) << " | "
            << (r.engine.valid() ? fmt("%.1f ms", r.engine.p95()) : "-") << " | "
            << (r.peer ? "`" + r.peer->name + "`" : "-") << " | " << (r.peer ? ms(r.peer->stats) : "-") << " | "
            << ratio(r) << " | " << size(r.engineBytes) << " | " << (r.peer ? size(r.peer->outBytes) : "-") << " | "
            << notes << " |\n";
    }
    out << "\n"
        << runs
        << " runs per scenario, sequential; median and p95 over all runs, the first (cold) run also in the notes. "
        << "Ratio below 1 means the engine is faster.\n";
}

// The CPUs this process may run on: a run pinned with taskset gets fewer than the machine has.
static unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks about the caller itself. If the call fails, the machine's full count stands in.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

void printMachine(std::ostream& out) {
    out << "Machine: " << firstLineOf("/proc/cpuinfo", "model name") << ", " << usableCpus() << " of "
        << std::thread::hardware_concurrency() << " CPUs usable, governor "
        << firstLineOf("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "") << "\n\n";
}

}  // namespace bench
