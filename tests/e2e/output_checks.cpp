/*
 * Reads an output file back through command-line PDF tools, or from its raw bytes, and compares it
 * with the JSON expectations of a case. The helpers turn each tool's printout into a plain value,
 * and the numeric ones return -1 when nothing usable came back, so a failed read fails the
 * comparison as well. Each key of the checks guards its own block, and a key left out skips its
 * check. EXPECT failures let later blocks run; an ASSERT ends the whole call where the following
 * lines depend on what it tested.
 */
#include "e2e/output_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace e2e {

namespace {

// Standard error is dropped, so the result holds only what the tool prints on standard output;
// callers that need the exit code pass status.
std::string run(const std::string& commandLine, int* status = nullptr) {
    return fixtures::runCommand(commandLine + " 2>/dev/null", status);
}

// Text with every run of white space made one blank, for matching across line breaks.
std::string flattened(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        // The cast matters for UTF-8 text: isspace is undefined for the negative values a signed
        // char can hold.
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank is only noted here and written before the next visible character, so none
            // leads or trails: "\n A \n B\n" becomes "A B".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Page numbers start at 1, and 0 reads the whole document; page 3 gives " -f 3 -l 3".
std::string pdftotext(const std::string& path, int page = 0) {
    const std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return flattened(run("pdftotext" + range + " " + fixtures::shellQuote(path) + " -"));
}

int pdfinfoPages(const std::string& path) {
    std::istringstream in(run("pdfinfo " + fixtures::shellQuote(path)));
    for (std::string line; std::getline(in, line);) {
        // "Pages:" is 6 characters long, and stoi skips the padding after it.
        if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
    }
    return -1;
}

// Non-white pixels of page 1 drawn by pdftoppm at 20 dpi in grey.
int inkOnFirstPage(const std::string& path) {
    const std::string pgm = run("pdftoppm -r 20 -gray -f 1 -l 1 " + fixtures::shellQuote(path));
    // "P5\n<w> <h>\n255\n" then the samples.
    std::istringstream in(pgm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Reading max stops in front of the single white-space byte that ends the header. Without this
    // get, that byte would count as the first sample and shift all the others.
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0) return -1;
    int ink = 0;
    for (int i = 0; i < w * h; ++i) {
        const int v = in.get();
        // Samples of 200 and above count as paper. A truncated image makes get return a negative
        // end-of-file value, which must not count as ink.
        if (v >= 0 && v < 200) ++ink;
    }
    return ink;
}

std::map<std::string, std::string> fieldValues(const std::string& path) {
    std::map<std::string, std::string> out;
    const Json j = Json::parse(run("qpdf --json --json-key=acroform " + fixtures::shellQuote(path)), nullptr, false);
    // With exceptions turned off, unparsable output gives a discarded value, and the caller sees
    // no fields.
    if (j.is_discarded()) return out;
    for (const Json& f : entry(entry(j, "acroform"), "fields")) {
        // qpdf writes text strings as "u:" + the text, names as "/Name".
        const Json v = f.value("value", Json());
        // Values that are not strings are kept as their JSON text, so true is compared as "true"
        // and a missing value as "null".
        std::string text = v.is_string() ? v.get<std::string>() : v.dump();
        if (text.rfind("u:", 0) == 0) text.erase(0, 2);
        out[f.value("fullname", "")] = text;
    }
    return out;
}

std::pair<int, int> pngSize(const std::string& path) {
    const std::string bytes = fixtures::readFile(path);
    // The 8 signature bytes, then the header chunk's length and type (4 each), put the width at 16
    // and the height at 20, hence at least 24 bytes.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {-1, -1};
    const auto be = [&](size_t at) {
        // Big-endian: bytes 00 00 03 20 give 3 * 256 + 32 = 800.
        return int((unsigned char)bytes[at]) << 24 | int((unsigned char)bytes[at + 1]) << 16 |
               int((unsigned char)bytes[at + 2]) << 8 | int((unsigned char)bytes[at + 3]);
    };
    return {be(16), be(20)};
}

}  // namespace

const Json& entry(const Json& j, const char* key) {
    // Static, so the returned reference stays valid after the call. Since find on a null value
    // also finds nothing, calls can be nested and looped over without checking each level.
    static const Json none;
    const auto it = j.find(key);
    return it == j.end() ? none : *it;
}

void checkOutput(const std::string& dir, const std::string& file, const Json& checks,
                 const std::map<std::string, std::uintmax_t>& inputSizes) {
    const std::string path = dir + "/" + file;
    if (checks.value("absent", false)) {
        EXPECT_FALSE(fs::exists(path));
        return;
    }
    ASSERT_TRUE(fs::exists(path)) << "not written";
    if (checks.value("check", false)) {
        int status = 0;
        const std::string out = run("qpdf --check " + fixtures::shellQuote(path), &status);
        EXPECT_EQ(status, 0) << out;
    }
    if (checks.value("unencrypted", false)) {
        int status = 0;
        run("qpdf --is-encrypted " + fixtures::shellQuote(path), &status);
        // qpdf answers this query by exit code: 0 for an encrypted file, 2 for one that is not.
        EXPECT_EQ(status, 2) << "still encrypted";
    }
    if (checks.contains("pages")) {
        EXPECT_EQ(pdfinfoPages(path), checks["pages"].get<int>());
    }
    if (checks.contains("text") || checks.contains("lacks")) {
        // The text is flattened but the expected strings are not, so they must be written with
        // single blanks and no line breaks.
        const std::string text = pdftotext(path);
        for (const auto& t : entry(checks, "text"))
            EXPECT_NE(text.find(t.get<std::string>()), std::string::npos) << t << " not in: " << text;
        for (const auto& t : entry(checks, "lacks"))
            EXPECT_EQ(text.find(t.get<std::string>()), std::string::npos) << t << " still in: " << text;
    }
    for (const auto& [page, texts] : entry(checks, "page_text").items()) {
        const std::string text = pdftotext(path, std::stoi(page));
        for (const auto& t : texts)
            EXPECT_NE(text.find(t.get<std::string>()), std::string::npos)
                << t << " not on page " << page << ": " << text;
    }
    if (checks.contains("fields")) {
        const auto values = fieldValues(path);
        for (const auto& [name, value] : checks["fields"].items()) {
            const auto it = values.find(name);
            ASSERT_NE(it, values.end()) << "no field " << name;
            EXPECT_EQ(it->second, value.get<std::string>()) << "field " << name;
        }
    }
    if (checks.contains("annots")) {
        const fixtures::PdfFacts facts = fixtures::readFacts(path);
        for (const auto& [page, kinds] : checks["annots"].items()) {
            // Page "1" is index 0; page "0" wraps to a huge index and fails the next line.
            const size_t index = size_t(std::stoi(page) - 1);
            ASSERT_LT(index, facts.annots.size());
            std::vector<std::string> left = facts.annots[index];
            for (const auto& k : kinds) {
                const auto it = std::find(left.begin(), left.end(), k.get<std::string>());
                EXPECT_NE(it, left.end()) << "no " << k << " comment on page " << page;
                // Each match is used up, so asking for the same kind twice needs two such
                // annotations. Extra ones on the page are accepted.
                if (it != left.end()) left.erase(it);
            }
        }
    }
    // Bytes of the file as qpdf writes it uncompressed, for entries no text reader shows.
    if (checks.contains("objects")) {
        const std::string qdf = run("qpdf --qdf --object-streams=disable " + fixtures::shellQuote(path) + " -");
        for (const auto& t : checks["objects"])
            EXPECT_NE(qdf.find(t.get<std::string>()), std::string::npos) << t << " not among the objects";
    }
    if (checks.value("inked", false)) {
        EXPECT_GT(inkOnFirstPage(path), 0) << "page 1 draws blank";
    }
    if (checks.contains("smaller_than")) {
        const std::string input = checks["smaller_than"].get<std::string>();
        ASSERT_TRUE(inputSizes.count(input)) << input << " is no input of the case";
        // Compared with the size taken before the run, which still holds if the case overwrote its
        // input.
        EXPECT_LT(fs::file_size(path), inputSizes.at(input));
    }
    if (checks.contains("png")) {
        const auto [w, h] = pngSize(path);
        // The default minimum of 1 makes even an empty "png" entry demand a readable header, as
        // pngSize gives -1 otherwise.
        EXPECT_GE(w, checks["png"].value("min_width", 1)) << "not a PNG, or narrower";
        EXPECT_GE(h, checks["png"].value("min_height", 1)) << "not a PNG, or lower";
    }
}

}  // namespace e2e
