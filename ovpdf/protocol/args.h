// Typed, validated access to a request's arguments. Every accessor throws Failure with code
// "bad_request" (or "page"/"io" where the form says so) and a sentence naming the argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pdfcore/color.h"
#include "pdfcore/mupdf.h"

namespace ovpdf {

using json = nlohmann::json;

class Args {
public:
    Args() : j_(json::object()) {}
    explicit Args(json j) : j_(std::move(j)) {}

    const json& raw() const { return j_; }
    bool has(const std::string& key) const { return j_.contains(key) && !j_.at(key).is_null(); }

    std::string string(const std::string& key) const;
    std::optional<std::string> optString(const std::string& key) const;
    bool boolean(const std::string& key, bool fallback) const;
    double number(const std::string& key) const;
    std::optional<double> optNumber(const std::string& key) const;
    int64_t integer(const std::string& key) const;
    std::optional<int64_t> optInteger(const std::string& key) const;
    const json& array(const std::string& key) const;
    const json& object(const std::string& key) const;

    // A 0-based page index < pageCount.
    int page(const std::string& key, int pageCount) const;
    // A non-empty array of pages; duplicates dropped keeping the first, order kept.
    std::vector<int> pages(const std::string& key, int pageCount) const;
    fz_rect box(const std::string& key) const;
    // A box drawn by the user: [x0, y0, x1, y1] with x0 < x1 and y0 < y1 (a box of no or negative
    // width or height fails).
    fz_rect area(const std::string& key) const;
    // A number from lo to hi, both included.
    double numberIn(const std::string& key, double lo, double hi) const;
    fz_point point(const std::string& key) const;
    pdfcore::Rgb hex(const std::string& key) const;
    // Absent or null gives nullopt.
    std::optional<pdfcore::Rgb> optHex(const std::string& key) const;
    fz_matrix matrix(const std::string& key) const;
    std::string oneOf(const std::string& key, std::initializer_list<const char*> allowed) const;

    // An absolute path to an existing readable file.
    std::string pathIn(const std::string& key) const;
    // An absolute path whose folder exists or can be created (it is created). With existingFolder,
    // the folder must be there already: the user's own file, saved where the user chose, never
    // makes folders out of a mistyped path.
    std::string pathOut(const std::string& key, bool existingFolder = false) const;
    // An absolute folder path, created when missing.
    std::string dirOut(const std::string& key) const;

    // The request path's own arguments.
    std::string src() const { return pathIn("src"); }
    std::string dst() const { return pathOut("dst"); }
    std::string password() const { return optString("password").value_or(""); }

    // Overwrites the password's characters in place, so the request leaves no copy of it behind.
    void scrubPassword();

    // Forms shared with other values (e.g. items of arrays).
    static bool isIntegral(const json& v);
    static std::optional<fz_rect> toBox(const json& v);
    static std::optional<fz_point> toPoint(const json& v);
    static std::optional<double> toFiniteNumber(const json& v);

private:
    const json* get(const std::string& key) const;
    json j_;
};

// How a sentence names the page at a 0-based index: "Page 8" as users count pages, or
// "Page index -1" for an index no page can have.
std::string pageName(int64_t index);
// Throws Failure("page") for an index outside the document, naming the page the request asked for.
[[noreturn]] void failNoSuchPage(int64_t index, int pageCount);

// Creates dir and its parents; throws Failure("io") naming the folder.
void makeDirs(const std::string& dir);

}  // namespace ovpdf
