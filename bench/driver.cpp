/*
 * Times engine commands in two ways: against one running process, where just the request and its
 * reply count, and against a new process per run, where starting it counts too. An exception from
 * the engine becomes an error text in the result, so the caller still gets a row to show.
 */
#include "driver.h"

#include <chrono>

namespace bench {

EngineDriver::EngineDriver() : process_(std::make_unique<enginetest::EngineProcess>()) {}

bool EngineDriver::request(const wire::Command& cmd, const json& args, std::string* error, json* reply) {
    try {
        json r = process_->call(cmd, args);
        // Stored before "ok" is checked, so the caller can also inspect a refused reply.
        if (reply) *reply = r;
        if (!r.value("ok", false)) {
            *error = std::string(cmd.name) + ": " + r.value("code", std::string("?")) + ": " +
                     r.value("error", std::string());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        *error = std::string(cmd.name) + ": " + e.what();
        return false;
    }
}

Stats EngineDriver::time(const wire::Command& cmd, const json& args, int runs, const std::function<void()>& prepare) {
    Stats s;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        // Timing a single run per call keeps prepare() outside the measurement. A failed run is
        // returned at once and the earlier samples are dropped.
        Stats one = timeRuns(1, [&](std::string* error) { return request(cmd, args, error); });
        if (!one.valid()) return one;
        s.ms.push_back(one.ms.front());
    }
    return s;
}

Stats timeStartup(const wire::Command& cmd, const json& args, int runs) {
    Stats s;
    for (int i = 0; i < runs; ++i) {
        try {
            auto t0 = std::chrono::steady_clock::now();
            enginetest::EngineProcess engine;
            json r = engine.call(cmd, args);
            // The clock stops before closeInput() and wait(), so shutdown is not counted.
            auto t1 = std::chrono::steady_clock::now();
            if (!r.value("ok", false)) {
                s.failed = true;
                s.error = r.dump();
                return s;
            }
            s.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            engine.closeInput();
            engine.wait(std::chrono::seconds(5));
        } catch (const std::exception& e) {
            s.failed = true;
            s.error = e.what();
            return s;
        }
    }
    return s;
}

}  // namespace bench
