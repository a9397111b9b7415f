#include "protocol/request.h"

namespace ovpdf {

void Request::warn(const char* message) {
    // Repeats are collapsed and the list is capped, so a broken file cannot flood the log.
    if (message == lastWarning_) {
        ++repeats_;
        return;
    }
    if (repeats_ > 0 && lastStored_) warnings_.back() += " (repeated " + std::to_string(repeats_) + " times)";
    repeats_ = 0;
    lastWarning_ = message;
    lastStored_ = warnings_.size() < 20;
    if (lastStored_) warnings_.push_back(message);
}

std::vector<std::string> Request::warnings() const {
    std::vector<std::string> out = warnings_;
    if (repeats_ > 0 && lastStored_) out.back() += " (repeated " + std::to_string(repeats_) + " times)";
    return out;
}

}  // namespace ovpdf
