// Speaks the engine's protocol the way the editor does and times replies: write the request line,
// wait for its reply line.
#pragma once

#include <memory>
#include <string>

#include "engine_process.h"
#include "stats.h"

namespace bench {

using json = nlohmann::json;

class EngineDriver {
public:
    EngineDriver();  // starts the engine

    // One request; the reply's "ok" decides success. *reply gets the whole reply when given.
    bool request(const wire::Command& cmd, const json& args, std::string* error, json* reply = nullptr);
    // `runs` sequential requests of the same command; before each run `prepare` (when given) may
    // remove the previous output so every run does the same work.
    Stats time(const wire::Command& cmd, const json& args, int runs, const std::function<void()>& prepare = {});

    enginetest::EngineProcess& process() { return *process_; }

private:
    std::unique_ptr<enginetest::EngineProcess> process_;
};

// Start-up: from fork to the first reply of a fresh engine, `runs` times (each a new process).
Stats timeStartup(const wire::Command& cmd, const json& args, int runs);

}  // namespace bench
