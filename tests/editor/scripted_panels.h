// The document controller's file panels and "save changes?" question, answered from a script.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "document/document_controller.h"
#include "document/document_panels.h"
#include "test_util.h"

namespace edtest {

// Answers each panel request from the front of a queue the test fills beforehand, and records most
// requests in vectors the test reads afterwards. When a queue is empty, a path request gets no
// path and a question gets cancel, so an unscripted request ends at once instead of waiting for a
// user. Titles and suggestions grow together, so one index in both belongs to the same save
// request.
class ScriptedPanels : public orvik::DocumentPanels {
public:
    std::optional<QString> openPath(QWidget*) override { return next(opens); }
    std::optional<QString> savePath(QWidget*, const QString& title, const QString& suggested) override {
        saveTitles.push_back(title);
        suggestions.push_back(suggested);
        return next(saves);
    }
    SaveAnswer askSaveChanges(QWidget*, const QString& name) override {
        askedAbout.push_back(name);
        SaveAnswer a = answers.empty() ? SaveAnswer::cancel : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    ChangedFileAnswer askChangedFile(QWidget*, const QString& name, bool deleted) override {
        changedFileAsks.push_back({name, deleted});
        ChangedFileAnswer a = changedFileAnswers.empty() ? ChangedFileAnswer::cancel : changedFileAnswers.front();
        if (!changedFileAnswers.empty()) changedFileAnswers.pop_front();
        return a;
    }
    // A queued nullopt and an exhausted queue look the same to the caller: with {a, nullopt}
    // queued, three calls give a, nullopt, nullopt.
    static std::optional<QString> next(std::deque<std::optional<QString>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
    std::deque<std::optional<QString>> opens, saves;
    std::deque<SaveAnswer> answers;
    std::vector<QString> askedAbout, saveTitles, suggestions;
    std::deque<ChangedFileAnswer> changedFileAnswers;
    std::vector<std::pair<QString, bool>> changedFileAsks;  // name, deleted
};

// Runs a save or close that reports through a completion to its end; true when it worked.
inline bool finishes(const std::function<void(orvik::DocumentController::Done)>& run, int timeoutMs = 30000) {
    // Stays empty until the completion runs, so a reported failure ends the wait early, while
    // silence lasts until the timeout; both return false.
    std::optional<bool> result;
    run([&](bool ok) { result = ok; });
    waitUntil([&] { return result.has_value(); }, timeoutMs);
    return result.value_or(false);
}

}  // namespace edtest
