// Replies that list a page's records. A page can hold far more of them than anyone can pick from
// (a million one-point squares), and a reply of every one would be hundreds of megabytes for the
// editor to read and keep. A list therefore holds at most kMaxListed records, the first ones in
// the order the command lists them, and the reply then says "truncated": true.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

namespace ovpdf {

constexpr size_t kMaxListed = 10000;

// Collects the records of one list up to the cap.
class Listing {
public:
    // False once the list is full: the record is dropped and the reply says so.
    bool add(nlohmann::json record) {
        if (list_.size() >= kMaxListed) {
            truncated_ = true;
            return false;
        }
        list_.push_back(std::move(record));
        return true;
    }
    bool truncated() const { return truncated_; }

    // {key: [records]}, with "truncated": true when records were left out.
    nlohmann::json reply(const char* key) && {
        nlohmann::json r = {{key, std::move(list_)}};
        if (truncated_) r["truncated"] = true;
        return r;
    }

private:
    nlohmann::json list_ = nlohmann::json::array();
    bool truncated_ = false;
};

}  // namespace ovpdf
