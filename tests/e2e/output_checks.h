// What an end-to-end case's output file must hold, read back with qpdf, pdfinfo, pdftotext and
// pdftoppm: the checks of one entry of a case's "files" (see tests/e2e/README.md).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace e2e {

// The entry key of j, or null (an empty range) when j has none; never a copy.
const nlohmann::json& entry(const nlohmann::json& j, const char* key);

// Runs every check named in checks on dir/file (gtest failures for those that do not hold);
// inputSizes are the sizes the case's input files had before the run.
void checkOutput(const std::string& dir, const std::string& file, const nlohmann::json& checks,
                 const std::map<std::string, std::uintmax_t>& inputSizes);

}  // namespace e2e
