#include "automation/dev_script_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "automation/step_pass.h"
#include "base/dev_script.h"
#include "document/pdf_editor_document.h"
#include "overlay/overlay.h"
#include "window/main_window_controller.h"

namespace orvik {

namespace {

// Set once a step file has been accepted; a later window never starts another run.
bool started = false;

// One run: the steps as read, the window it drives, and the work of its steps that holds the
// next step back. Every pending continuation holds it; the window going ends the run (its timers
// go with it).
struct Run {
    Json steps;
    QPointer<MainWindowController> window;
    int holds = 0;
};

// One pass over step index. A repetition (tries > 0) resumes at the step's "select" with the
// delay its first pass set: the keys before it have taken effect once already (a mode switched
// again would drop the very page layers the select waits for).
void pass(const std::shared_ptr<Run>& run, size_t index, int tries, double delay = 0.4);

// The steps of a step file, or why it cannot run (the whole log line).
struct StepFile {
    Json steps;
    QString problem;
};

StepFile readStepFile(const QString& path) {
    const auto problem = [&path](const QString& why) {
        return StepFile{{}, QStringLiteral("cannot run the step file %1: %2").arg(path, why)};
    };
    if (!QFileInfo::exists(path)) return problem(QStringLiteral("it does not exist"));
    if (QFileInfo(path).isDir()) return problem(QStringLiteral("it is a folder"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return problem(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return problem(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
    Json steps = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (steps.is_discarded()) return problem(QStringLiteral("it is not JSON"));
    if (!steps.is_array()) return problem(QStringLiteral("it is not a list of steps"));
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].is_object()) return problem(QStringLiteral("step %1 is not an object").arg(i + 1));
    }
    return {std::move(steps), {}};
}

void later(const std::shared_ptr<Run>& run, double seconds, size_t index, int tries, double delay = 0.4) {
    if (!run->window) return;
    const double ms = std::clamp(seconds * 1000.0, 0.0, double(std::numeric_limits<int>::max()));
    QTimer::singleShot(int(std::lround(ms)), run->window.data(),
                       [run, index, tries, delay] { pass(run, index, tries, delay); });
}

void pass(const std::shared_ptr<Run>& run, size_t index, int tries, double delay) {
    MainWindowController* window = run->window;
    if (!window) return;
    if (index >= run->steps.size()) {
        DevScript::log(QStringLiteral("done"));
        return;
    }
    // A running change (or a save) finishes first, however long it takes.
    if (window->document()->busy() || run->holds > 0) return later(run, 0.2, index, tries, delay);
    auto* overlay = dynamic_cast<Overlay*>(window->overlay());
    if (!overlay) return;

    const auto startNext = [run, index] { pass(run, index + 1, 0); };
    const auto hold = [run]() -> std::function<void()> {
        ++run->holds;
        auto released = std::make_shared<bool>(false);
        return [run, released] {
            if (*released) return;
            *released = true;
            --run->holds;
        };
    };
    devscript::StepPass p{run->steps[index], *window, *overlay, delay, false, false, startNext, hold};
    bool resumed = tries == 0;
    for (const devscript::StepKey& key : devscript::stepKeys()) {
        resumed = resumed || std::string_view(key.name) == "select";
        if (!resumed) continue;
        const auto it = p.step.find(key.name);
        if (it == p.step.end()) continue;
        key.handle(p, *it);
        if (p.ended) return;
        // The keys after a select act on what it selects: until it is there they wait, so an
        // action is never sent to the item selected before.
        if (p.notReady) break;
    }
    if (p.notReady && tries < 30) return later(run, 0.25, index, tries + 1, p.delay);
    later(run, p.delay, index + 1, 0);
}

}  // namespace

void DevScript::install() {
    MainWindowController::setBuiltHook(&DevScript::start);
}

void DevScript::start(MainWindowController* window) {
    if (started || !window || !DevScript::active()) return;
    const QString path = qEnvironmentVariable("ORVIK_DEVSCRIPT");
    // The switch alone (an empty value) names no step file.
    if (path.isEmpty()) return;
    StepFile file = readStepFile(path);
    // Reported on every window that tries, so a broken file is told apart from a slow start.
    if (!file.problem.isEmpty()) return DevScript::log(file.problem);
    started = true;
    auto run = std::make_shared<Run>();
    run->steps = std::move(file.steps);
    run->window = window;
    later(run, 1.0, 0, 0);
}

}  // namespace orvik
