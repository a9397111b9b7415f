// The failure half of every engine outcome, and the outcome type itself.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

#include "base/json.h"

namespace orvik {

// A failure with a user-facing message and a short machine-readable code ("busy", "open", "start",
// "crash", "stopped", "request", "timeout", "error", or a code the engine sent).
struct EngineFailure {
    QString message;
    QString code;

    static EngineFailure start() { return {QStringLiteral("The PDF engine could not be started."), "start"}; }
    static EngineFailure badRequest() { return {QStringLiteral("Bad request"), "request"}; }
    static EngineFailure crash() {
        return {QStringLiteral("The PDF engine stopped unexpectedly. Try again."), "crash"};
    }
    static EngineFailure stopped() { return {QStringLiteral("Stopped."), "stopped"}; }
    static EngineFailure timeout() { return {QStringLiteral("The PDF engine did not answer in time."), "timeout"}; }
    static EngineFailure busy() { return {QStringLiteral("Busy"), "busy"}; }
};

// Thrown by callSync and by document reading; carries the failure unchanged.
struct EngineError : std::runtime_error {
    explicit EngineError(EngineFailure f) : std::runtime_error(f.message.toStdString()), failure(std::move(f)) {}
    EngineFailure failure;
};

// Either the reply's result object or a failure.
class EngineResult {
public:
    static EngineResult success(Json result) { return EngineResult(std::move(result), std::nullopt); }
    static EngineResult failed(EngineFailure f) { return EngineResult(Json::object(), std::move(f)); }

    bool ok() const { return !failure_; }
    const Json& value() const { return value_; }
    const EngineFailure& failure() const { return *failure_; }

private:
    EngineResult(Json v, std::optional<EngineFailure> f) : value_(std::move(v)), failure_(std::move(f)) {}
    Json value_;
    std::optional<EngineFailure> failure_;
};

using EngineCompletion = std::function<void(const EngineResult&)>;

// The failure action a caller hands to PDFEditorDocument::edit and ::produce.
struct OnFailure {
    explicit OnFailure(std::function<void(const EngineFailure&)> f) : run(std::move(f)) {}
    std::function<void(const EngineFailure&)> run;
};

}  // namespace orvik
