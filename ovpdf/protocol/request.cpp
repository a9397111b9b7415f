#include "protocol/request.h"

namespace ovpdf {

void Request::warn(const char* message) {
    // Repeats are collapsed and the list is capped, so a broken file cannot flood the log.
    if (message == lastWarning_) {
        ++repeats_;
        return;
    }
    if (repeats_ > 0 && !warnings_.empty()) warnings_.back() += " (repeated " + std::to_string(repeats_) + " times)";
    repeats_ = 0;
    lastWarning_ = message;
    if (warnings_.size() < 20) warnings_.push_back(message);
}

}  // namespace ovpdf
