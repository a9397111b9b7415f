// Records alerts instead of showing them and answers questions from a script.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "base/alerts.h"

namespace edtest {

// Registers itself as the alert sink for as long as it lives. A test queues its answers before the
// code under test asks, then reads shown and asked in call order. Keep one alive at a time: each
// destructor passes null, whichever recorder registered last.
class AlertRecorder : public orvik::AlertSink {
public:
    struct Shown {
        QString kind, title, message;
    };

    AlertRecorder() { orvik::Alerts::setSinkForTesting(this); }
    ~AlertRecorder() override { orvik::Alerts::setSinkForTesting(nullptr); }

    void error(const QString& message, const QString& title, QWidget*) override {
        shown.push_back({"error", title, message});
    }
    void info(const QString& message, const QString& title, QWidget*) override {
        shown.push_back({"info", title, message});
    }
    bool confirm(const QString& title, const QString& message, const QString&) override {
        shown.push_back({"confirm", title, message});
        // Answers are used front first, and an unscripted question counts as declined: with {true}
        // queued, the first call returns true and the second false.
        bool a = confirmAnswers.empty() ? false : confirmAnswers.front();
        if (!confirmAnswers.empty()) confirmAnswers.pop_front();
        return a;
    }
    std::optional<QString> ask(const QString& title, const QString& message, const QString& value,
                               orvik::Alerts::Entry entry, const QString& ok) override {
        // Recorded in asked only, not in shown, and before the answer is looked up, so a question
        // without a scripted answer still leaves a trace.
        asked.push_back({title, message, value, entry == orvik::Alerts::Entry::password, ok});
        if (askAnswers.empty()) return std::nullopt;
        auto a = askAnswers.front();
        askAnswers.pop_front();
        return a;
    }

    struct Asked {
        QString title, message, value;
        bool secure;
        QString ok;
    };
    std::vector<Shown> shown;
    std::vector<Asked> asked;
    std::deque<std::optional<QString>> askAnswers;  // nullopt = Cancel
    std::deque<bool> confirmAnswers;
};

}  // namespace edtest
