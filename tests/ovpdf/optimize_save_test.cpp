// "optimize.save" and "optimize.run" through the engine process: every settings field has a row in
// a table, results are read back with qpdf, pdftotext and pdftoppm renders at 100 dpi.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "engine_suite.h"
#include "fixtures/encrypted_fixtures.h"
#include "fixtures/optimize_fixtures.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::json;
using enginetest::okResult;
using fixtures::PictureKind;
using fixtures::PictureSpec;
using fixtures::shellQuote;

namespace {

// Turns "clean.web_view" into the JSON pointer /clean/web_view, so tables can name a setting by
// its dotted path. Assigning through the pointer creates a key that doesn't exist, so a misspelt
// path adds a new setting and raises no error in the test itself.
json::json_pointer at(const std::string& dotted) {
    std::string s = "/" + dotted;
    for (char& c : s)
        if (c == '.') c = '/';
    return json::json_pointer(s);
}

// The picture /Im1 of page p: its object and its dictionary, as qpdf reads them.
json pageImage(const std::string& pdf, int p) {
    // Walks from page to resources to XObject, resolving at each step because a PDF may store any
    // of these directly or by reference. Resources are read from the page's own dictionary, so a
    // page that inherits them from its parent would not work here. The page index p starts at 0.
    json doc = fixtures::qpdfJson(pdf);
    json page = fixtures::qpdfResolve(doc, doc["pages"][p]["object"]);
    json res = fixtures::qpdfResolve(doc, page["/Resources"]);
    json xobjects = fixtures::qpdfResolve(doc, res["/XObject"]);
    std::string ref = xobjects["/Im1"].get<std::string>();
    json dict = fixtures::qpdfResolve(doc, ref);
    json filter = dict.value("/Filter", json());
    // Filters are listed in decoding order, so the last one is the picture's own coding:
    // [/FlateDecode, /DCTDecode] gives /DCTDecode. A missing filter or an empty array gives null.
    if (filter.is_array()) filter = filter.empty() ? json() : filter.back();
    return {
        {"object", ref}, {"width", dict["/Width"]}, {"height", dict["/Height"]}, {"filter", filter}, {"dict", dict}};
}

std::string rawStream(const std::string& pdf, const std::string& objectRef, const std::string& password = {}) {
    // stoi stops at the first character that isn't a digit, so the reference "12 0 R" gives object
    // 12. The generation number is dropped.
    int num = std::stoi(objectRef);
    std::string pw = password.empty() ? "" : " --password=" + shellQuote(password);
    // Asks for the stream with its filters still applied, so two results are equal only if the
    // stored data is the same, not merely the decoded picture.
    return fixtures::runCommand("qpdf" + pw + " --show-object=" + std::to_string(num) + " --raw-stream-data " +
                                shellQuote(pdf));
}

// Share of pixels whose grey level differs by more than 40 between two renders of the same page.
double changedShare(const std::string& a, const std::string& b, int page, float pageHeight) {
    fixtures::Raster ra = fixtures::renderPage(a, page, 100, pageHeight),
                     rb = fixtures::renderPage(b, page, 100, pageHeight);
    // Renders of different size count as wholly changed. The early return also keeps the loop
    // below from reading past the end of the smaller raster.
    if (ra.width != rb.width || ra.height != rb.height) return 1.0;
    size_t changed = 0;
    // Adds 1 for each pixel over the limit: grey 100 against 141 counts, 100 against 140 does not.
    // That leaves room for the slight noise of recompression.
    for (size_t i = 0; i < ra.gray.size(); ++i) changed += std::abs(int(ra.gray[i]) - int(rb.gray[i])) > 40;
    // Two empty rasters would give 0/0, which is not a number and fails the callers' comparisons,
    // so an empty render can't pass as unchanged.
    return double(changed) / double(ra.gray.size());
}

// Calls pred on each top-level entry of qpdf's JSON and stops at the first match. Nested values
// are left to pred, which is why both callers bring their own recursive walk.
bool anyObject(const json& doc, const std::function<bool(const json&)>& pred) {
    for (auto& [key, o] : doc["qpdf"][1].items()) {
        // Plain objects keep their content under "value" and streams keep their dictionary under
        // "stream". Stream data is not looked at, so text inside page content can't be found this
        // way. An entry with neither is passed on as null.
        const json& v = o.contains("value") ? o["value"] : o.contains("stream") ? o["stream"]["dict"] : json();
        if (pred(v)) return true;
    }
    return false;
}

bool hasKeyAnywhere(const std::string& pdf, const std::string& key) {
    return anyObject(fixtures::qpdfJson(pdf), [&](const json& v) {
        // Held in a std::function because the lambda has to call itself by name. References to
        // other objects are plain strings in this JSON, so the walk never follows them and can't
        // go round in circles.
        std::function<bool(const json&)> walk = [&](const json& x) {
            if (x.is_object()) {
                if (x.contains(key)) return true;
                for (auto& [k, y] : x.items())
                    if (walk(y)) return true;
            } else if (x.is_array()) {
                for (auto& y : x)
                    if (walk(y)) return true;
            }
            return false;
        };
        return walk(v);
    });
}

// Key and value must sit in the same dictionary, and the value is compared in qpdf's notation:
// names keep their slash, as in "/GoToR", and text strings start with "u:", as in "u:nowhere".
bool hasValueAnywhere(const std::string& pdf, const std::string& key, const std::string& value) {
    return anyObject(fixtures::qpdfJson(pdf), [&](const json& v) {
        std::function<bool(const json&)> walk = [&](const json& x) {
            if (x.is_object()) {
                // The key is tested first because reading an absent key from a const JSON object
                // is not allowed.
                if (x.contains(key) && x[key] == value) return true;
                for (auto& [k, y] : x.items())
                    if (walk(y)) return true;
            } else if (x.is_array()) {
                for (auto& y : x)
                    if (walk(y)) return true;
            }
            return false;
        };
        return walk(v);
    });
}

long long size(const std::string& f) {
    return (long long)fixtures::readFile(f).size();
}

// Writes the source documents once for the suite. The tests save them under other names through
// the shared engine, so one source serves many tests and must not be overwritten. Tests refer to
// pictures by page index, so the order of the lists below is part of what they rely on.
struct OptimizeSaveTest : enginetest::EngineSuite<OptimizeSaveTest> {
    static constexpr const char* kTag = "optimize-save";
    static void writeFixtures() {
        // 1,200 px over 4 inches: 300 ppi, above every preset's threshold for colour and grey.
        fixtures::writePicturesPdf(path("photos.pdf"), {{PictureKind::JpegRgb, 1200, 1200, 4, 4, 92},
                                                        {PictureKind::FlateRgb, 1200, 1200, 4, 4, 92},
                                                        {PictureKind::JpegGray, 1200, 1200, 4, 4, 92},
                                                        {PictureKind::FlateGray, 1200, 1200, 4, 4, 92},
                                                        {PictureKind::FlateCmyk, 1200, 1200, 4, 4, 92},
                                                        {PictureKind::Indexed, 1200, 1200, 4, 4, 92},
                                                        {PictureKind::RgbWithAlpha, 1200, 1200, 4, 4, 92}});
        // 1,800 px over 3 inches: 600 ppi black and white.
        fixtures::writePicturesPdf(path("mono.pdf"), {{PictureKind::Mono, 1800, 1800, 3, 3, 92},
                                                      {PictureKind::Stencil, 1800, 1800, 3, 3, 92}});
        // 2,000 px over 4 inches is 500 ppi, well above the standard preset's target, while the
        // next file's 100 px is only 25 ppi and leaves nothing to gain.
        fixtures::writePicturesPdf(path("big-jpeg.pdf"), {{PictureKind::JpegRgb, 2000, 2000, 4, 4, 92}});
        fixtures::writePicturesPdf(path("small-jpeg.pdf"), {{PictureKind::JpegRgb, 100, 100, 4, 4, 60}});
        // JPEGs as cameras and editors write them, at 300 ppi (a shrink by an exact eighth) and at
        // 250 ppi (a shrink between eighths).
        std::vector<fixtures::PictureSpec> styles;
        // The kind is the outer loop and the size the inner one, so pages come in pairs: 0 and 1
        // are progressive colour at 300 and 250 ppi, 2 and 3 progressive grey, 4 and 5 stored RGB.
        // JpegsOfEveryStyleShrinkAndLookTheSame works out its trace from this order.
        for (PictureKind kind :
             {PictureKind::JpegRgbProgressive, PictureKind::JpegGrayProgressive, PictureKind::JpegRgbStored})
            for (int px : {1200, 1000}) styles.push_back({kind, px, px, 4, 4, 90});
        fixtures::writePicturesPdf(path("jpeg-styles.pdf"), styles);
        fixtures::writeFeaturesPdf(path("features.pdf"));
        fixtures::writeFontsPdf(path("fonts.pdf"));
        fixtures::writeWholeFontsPdf(path("whole-fonts.pdf"));
        fixtures::writeUnsubsettableFontsPdf(path("unsubsettable-fonts.pdf"));
        // One page of 60 lines in an uncompressed content stream.
        fixtures::RawPdf text;
        std::string content;
        // Baselines run from 760 down in steps of 12, so the sixtieth line sits at 760 - 12 * 59 =
        // 52 and is still on the page.
        for (int i = 0; i < 60; ++i)
            content += "BT /F1 10 Tf 72 " + std::to_string(760 - 12 * i) + " Td (Line " + std::to_string(i + 1) +
                       " of a page whose content stream was stored without compression) Tj ET\n";
        text.addPage(content);
        text.save(path("long-text.pdf"));
    }
    // For saves that are expected to succeed; it hands back the result part of the reply. Tests
    // that expect a refusal call the engine directly. The password key is sent only when there is
    // a password.
    static json save(const std::string& src, const std::string& dst, const json& settings,
                     const std::string& password = {}) {
        json args = {{"src", src}, {"dst", dst}, {"settings", settings}};
        if (!password.empty()) args["password"] = password;
        return okResult(*engine, wire::cmd::optimizeSave, args);
    }
};

TEST_F(OptimizeSaveTest, StandardShrinksALargePhotoToItsTargetResolution) {
    std::string out = path("big-standard.pdf");
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    json r = save(path("big-jpeg.pdf"), out, presets[0]["settings"]);
    // The sizes in the reply are checked against both files on disk, so the ratio tested below is
    // a real one.
    EXPECT_EQ(r["before"].get<long long>(), size(path("big-jpeg.pdf")));
    EXPECT_EQ(r["after"].get<long long>(), size(out));
    EXPECT_LT(r["after"].get<long long>(), r["before"].get<long long>() / 3);
    json img = pageImage(out, 0);
    EXPECT_EQ(img["width"], 600);  // 150 ppi over 4 inches
    EXPECT_EQ(img["height"], 600);
    EXPECT_NE(enginetest::pdfText(out).find("Picture 1"), std::string::npos);
    // 396 is the page height in points: 4 inches of picture at 72 points each, plus 108.
    EXPECT_LT(changedShare(path("big-jpeg.pdf"), out, 0, 396), 0.01);
    ASSERT_FALSE(r["report"].empty());
    // rfind with position 0 can match only at the start, so this is a "begins with" test. The text
    // ends at the minus sign, which leaves the saving itself open.
    EXPECT_EQ(r["report"][0].get<std::string>().rfind("Pictures: 1 of 1 made smaller (\xE2\x88\x92", 0), 0u)
        << r.dump();
}

// Progressive JPEGs and JPEGs stored as RGB are shrunk without a change of colour or tone.
TEST_F(OptimizeSaveTest, JpegsOfEveryStyleShrinkAndLookTheSame) {
    std::string in = path("jpeg-styles.pdf"), out = path("jpeg-styles-standard.pdf");
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    json r = save(in, out, presets[0]["settings"]);
    EXPECT_LT(r["after"].get<long long>(), r["before"].get<long long>());
    const char* names[] = {"progressive colour", "progressive grey", "colour stored as RGB"};
    // p / 2 picks the style and p % 2 the resolution, so page 3 is traced as "progressive grey,
    // 250 ppi". Both resolutions must end at the same 600 px.
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(std::string(names[p / 2]) + (p % 2 ? ", 250 ppi" : ", 300 ppi"));
        json img = pageImage(out, p);
        EXPECT_EQ(img["width"], 600);  // 150 ppi over 4 inches
        EXPECT_EQ(img["height"], 600);
        EXPECT_EQ(img["filter"], "/DCTDecode");
        EXPECT_LT(changedShare(in, out, p, 4 * 72 + 108), 0.01);
    }
    // The shell prints qpdf's exit status as the only output, so "0" and a newline means that qpdf
    // found neither errors nor warnings.
    EXPECT_EQ(fixtures::runCommand("qpdf --check " + shellQuote(out) + " >/dev/null 2>&1; echo $?"), "0\n");
}

// Each picture kind through each encoding: the expected filter and size, and a render that still
// looks like the original.
TEST_F(OptimizeSaveTest, PictureKindsAndEncodings) {
    // One save: which picture to look at, what to ask of its settings kind, and the width and
    // filter that must come out.
    struct Row {
        const char* input;
        int page;
        const char* kind;  // which settings kind applies
        const char* compression;
        const char* method;
        int width;           // expected pixels after
        const char* filter;  // expected filter after ("" = no filter)
    };
    // Pages count from 0 in the order of writeFixtures, so photos.pdf pages 4, 5 and 6 are the
    // CMYK, indexed and alpha pictures, and all three obey the "color" settings. "retain" keeps
    // the coding a picture came with. "off" keeps the pixels but still re-encodes, as the two rows
    // with unchanged widths show.
    const Row rows[] = {
        {"photos.pdf", 0, "color", "jpeg", "bicubic", 600, "/DCTDecode"},
        {"photos.pdf", 1, "color", "jpeg", "average", 600, "/DCTDecode"},
        {"photos.pdf", 1, "color", "jpeg2000", "bicubic", 600, "/JPXDecode"},
        {"photos.pdf", 1, "color", "zip", "bicubic", 600, "/FlateDecode"},
        {"photos.pdf", 0, "color", "retain", "bicubic", 600, "/DCTDecode"},
        {"photos.pdf", 1, "color", "retain", "average", 600, "/FlateDecode"},
        {"photos.pdf", 2, "gray", "jpeg", "bicubic", 600, "/DCTDecode"},
        {"photos.pdf", 3, "gray", "jpeg", "average", 600, "/DCTDecode"},
        {"photos.pdf", 4, "color", "jpeg", "bicubic", 600, "/DCTDecode"},
        {"photos.pdf", 5, "color", "jpeg", "bicubic", 600, "/DCTDecode"},
        {"photos.pdf", 6, "color", "jpeg", "bicubic", 600, "/DCTDecode"},
        {"photos.pdf", 1, "color", "jpeg", "off", 1200, "/DCTDecode"},
        {"mono.pdf", 0, "mono", "ccitt", "bicubic", 900, "/CCITTFaxDecode"},
        {"mono.pdf", 0, "mono", "zip", "average", 900, "/FlateDecode"},
        {"mono.pdf", 1, "mono", "ccitt", "bicubic", 900, "/CCITTFaxDecode"},
        {"mono.pdf", 1, "mono", "ccitt", "off", 1800, "/CCITTFaxDecode"},
    };
    int n = 0;
    for (const Row& row : rows) {
        std::string trace = std::string(row.input) + " page " + std::to_string(row.page + 1) + " " + row.kind + " " +
                            row.compression + " " + row.method;
        SCOPED_TRACE(trace);
        // Starts from settings that change nothing, so that any difference in the output comes
        // from this row's picture kind.
        json s = enginetest::noChangeOptimizeSettings();
        s["images"]["enabled"] = true;
        // With this on, a result larger than the source could be dropped in favour of the
        // original, and the row's filter and width would then not be reached.
        s["images"]["only_smaller"] = false;
        bool mono = std::string(row.kind) == "mono";
        // A reference into s, so the four assignments below edit the settings that are sent.
        json& k = s["images"][row.kind];
        k["method"] = row.method;
        k["compression"] = row.compression;
        // Black and white goes from 600 to 300 ppi, 3 inches * 300 = 900 px. Colour and grey go
        // from 300 to 150 ppi, 4 inches * 150 = 600 px. The thresholds on the next line lie
        // between the source and target resolutions.
        k["ppi"] = mono ? 300 : 150;
        k["above"] = mono ? 450 : 225;
        std::string out = path("kind-" + std::to_string(n++) + ".pdf");
        save(path(row.input), out, s);
        json img = pageImage(out, row.page);
        EXPECT_EQ(img["width"], row.width);
        EXPECT_EQ(img["filter"], row.filter) << img.dump();
        // Page height in points: 3 * 72 + 108 = 324 for the black and white pages, 4 * 72 + 108 =
        // 396 for the others.
        float pageH = mono ? 3 * 72 + 108 : 4 * 72 + 108;
        EXPECT_LT(changedShare(path(row.input), out, row.page, pageH), 0.02);
        EXPECT_NE(enginetest::pdfText(out).find("Picture " + std::to_string(row.page + 1)), std::string::npos);
    }
}

TEST_F(OptimizeSaveTest, ResolutionThresholdsDecideWhatIsResampled) {
    struct Row {
        int ppi, above;
        int width;  // of the 300 ppi, 1,200 px picture afterwards
    };
    // The threshold is exclusive: a 300 ppi picture is left alone at 300. A target of zero or less
    // means no resampling at all. A threshold of zero does not switch resampling off: the last row
    // goes down to 72 ppi, 4 * 72 = 288 px.
    const Row rows[] = {
        {150, 225, 600},   // above the threshold: down to 150 ppi
        {150, 300, 1200},  // exactly at the threshold: untouched
        {150, 400, 1200},  // below the threshold
        {400, 100, 1200},  // never upsampled
        {0, 100, 1200},    // no target resolution
        {-5, 100, 1200},  {72, 0, 288},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ppi) + " above " + std::to_string(row.above));
        json s = enginetest::noChangeOptimizeSettings();
        s["images"]["enabled"] = true;
        s["images"]["only_smaller"] = false;
        // Replaces the whole colour object, so settings not listed here, such as quality, are
        // absent from the request.
        s["images"]["color"] = {{"method", "bicubic"}, {"ppi", row.ppi}, {"above", row.above}, {"compression", "zip"}};
        std::string out = path("threshold.pdf");
        save(path("photos.pdf"), out, s);
        // Index 1 is the Flate-coded RGB picture, which zip compression stores again without loss.
        EXPECT_EQ(pageImage(out, 1)["width"], row.width);
    }
}

TEST_F(OptimizeSaveTest, NothingGainedKeepsTheSourceBytes) {
    // A small picture already at 25 ppi: no setting can make it smaller without loss.
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    json s = presets[0]["settings"];
    // Turns off repacking of the file's streams, as does the next line. Otherwise the file could
    // shrink without the picture and the output would no longer equal the source.
    s["clean"]["compression"] = "retain";
    s["clean"]["flate_encode"] = false;
    std::string out = path("small-out.pdf");
    json r = save(path("small-jpeg.pdf"), out, s);
    // Equal hashes mean that the source was handed on as it was, not rewritten into a similar
    // file. The result must still report equal sizes and leave a note.
    EXPECT_EQ(fixtures::sha256File(out), fixtures::sha256File(path("small-jpeg.pdf")));
    EXPECT_EQ(r["after"], r["before"]);
    EXPECT_FALSE(r["notes"].empty());
}

TEST_F(OptimizeSaveTest, PicturesOffLeavesEveryPictureByteIdentical) {
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    json s = presets[0]["settings"];
    // The preset still carries its resampling and compression choices for each kind. This one
    // switch has to overrule them all.
    s["images"]["enabled"] = false;
    std::string out = path("pictures-off.pdf");
    save(path("photos.pdf"), out, s);
    for (int p = 0; p < 7; ++p) {
        // The pictures are looked up separately in each file, because a rewritten file may number
        // its objects differently.
        json before = pageImage(path("photos.pdf"), p), after = pageImage(out, p);
        // Compared inside EXPECT_TRUE so that a failure doesn't print whole binary streams, as
        // EXPECT_EQ would.
        EXPECT_TRUE(rawStream(path("photos.pdf"), before["object"]) == rawStream(out, after["object"]))
            << "page " << p + 1;
    }
}

TEST_F(OptimizeSaveTest, EncryptedSourcesStayEncryptedWithTheirOwnSecurity) {
    std::string plain = path("photos-plain.pdf");
    fixtures::writePicturesPdf(plain, {{PictureKind::FlateRgb, 1200, 1200, 4, 4, 92}});
    std::string locked = path("photos-locked.pdf");
    // "u" is the user password and "o" the owner password. The save below gets only the user
    // password, so the engine has to keep the protection without being told the owner's.
    fixtures::encryptWithQpdfR6(plain, locked, "u", "o", false, true);
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    std::string out = path("photos-locked-out.pdf");
    json r = save(locked, out, presets[0]["settings"], "u");
    EXPECT_LT(r["after"].get<long long>(), r["before"].get<long long>());
    // qpdf's own test for a needed password exits with 0 when the file can't be opened without
    // one.
    EXPECT_EQ(enginetest::qpdfRequiresPassword(out), 0);
    // Opens source and output with the same password and compares the whole description of the
    // encryption, so a change of any part that it reports fails.
    EXPECT_EQ(fixtures::encryptionOf(out, "u"), fixtures::encryptionOf(locked, "u"));
    EXPECT_NE(enginetest::pdfText(out, "u").find("Picture 1"), std::string::npos);
    // Printing stays denied.
    EXPECT_EQ(enginetest::pdfInfoField(out, "Print", "u"), enginetest::pdfInfoField(locked, "Print", "u"));
}

// One row per discard and clean-up switch: the feature is in the source, it is gone from the
// output, and the pages' text is as it was.
TEST_F(OptimizeSaveTest, EverySwitchTakesOutItsFeatureAndNothingElse) {
    using Probe = std::function<bool(const std::string& pdf)>;
    // The three helpers build probes for the table. They capture only a pointer to the text, which
    // works because the table passes string literals, and those live as long as the program.
    auto key = [](const char* k) -> Probe { return [k](const std::string& pdf) { return hasKeyAnywhere(pdf, k); }; };
    auto value = [](const char* k, const char* v) -> Probe {
        return [k, v](const std::string& pdf) { return hasValueAnywhere(pdf, k, v); };
    };
    auto text = [](const char* t) -> Probe {
        // qpdf writes text strings in its JSON with a "u:" prefix, so the title must be searched
        // for in that form.
        return [t](const std::string& pdf) { return hasValueAnywhere(pdf, "/Title", std::string("u:") + t); };
    };
    struct Row {
        const char* field;
        Probe present;    // true for the source, false for the output
        bool keepsLooks;  // the pages render as before
    };
    // Each probe is run twice, on the source and on the output. It has to recognise the feature
    // itself, not something that other parts of the file also contain.
    const Row rows[] = {
        {"objects.form_actions", value("/S", "/SubmitForm"), true},
        {"objects.javascript", value("/S", "/JavaScript"), true},
        {"objects.alternates", key("/Alternates"), true},
        {"objects.thumbnails", key("/Thumb"), true},
        {"objects.tags", key("/StructTreeRoot"), true},
        {"objects.print_settings", key("/PrintScaling"), true},
        {"objects.bookmarks", key("/Outlines"), true},
        {"objects.flatten_fields", value("/FT", "/Tx"), true},
        {"user.comments", value("/Subtype", "/Text"), false},
        {"user.metadata", [](const std::string& pdf) { return enginetest::pdfInfoField(pdf, "Title") != "<none>"; },
         true},
        {"user.object_data",
         [](const std::string& pdf) {
             // Looks only at the first page's own dictionary, so metadata attached elsewhere in
             // the document can't make the probe true.
             json doc = fixtures::qpdfJson(pdf);
             return fixtures::qpdfResolve(doc, doc["pages"][0]["object"]).contains("/Metadata");
         },
         true},
        {"user.attachments", key("/EmbeddedFiles"), true},
        {"user.external_refs", value("/S", "/GoToR"), true},
        {"user.private_data", key("/Orvik"), true},
        {"objects.search_index", key("/SearchIndex"), true},
        {"user.hidden_layers",
         [](const std::string& pdf) {
             // Rewrites the file with its streams uncompressed, since text and drawing operators
             // inside compressed content can't be searched for.
             const std::string qdf =
                 fixtures::runCommand("qpdf --qdf --object-streams=disable " + shellQuote(pdf) + " -");
             // Any one trace counts as present. The output must therefore be free of all of them:
             // the annotation, the layer list, the hidden text, the form drawing and the
             // rectangle.
             return hasValueAnywhere(pdf, "/Subtype", "/Square") || hasKeyAnywhere(pdf, "/OCProperties") ||
                    qdf.find("Hidden layer text") != std::string::npos || qdf.find("/Fm1 Do") != std::string::npos ||
                    qdf.find(" re f") != std::string::npos;
         },
         true},
        {"clean.bad_links", value("/Dest", "u:nowhere"), true},
        {"clean.bad_bookmarks", text("Lost mark"), true},
        {"clean.unused_dests",
         [](const std::string& pdf) {
             // grep prints the number of matching lines, so "0" and a newline means none is left.
             // Its exit status, which signals failure when nothing matches, is not looked at.
             return fixtures::runCommand("qpdf --qdf --object-streams=disable " + shellQuote(pdf) +
                                         " - | grep -c '(unused)'") != "0\n";
         },
         true},
    };
    const std::string src = path("features.pdf");
    const std::string textBefore = enginetest::pdfText(src);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        // Without this a fixture lacking the feature would let the row pass even if the switch did
        // nothing.
        ASSERT_TRUE(row.present(src)) << "the fixture lacks the feature";
        json s = enginetest::noChangeOptimizeSettings();
        // Only this one switch is on, so whatever changes in the output is its doing.
        s[at(row.field)] = true;
        std::string out = path(std::string("switch-") + row.field + ".pdf");
        json r = save(src, out, s);
        EXPECT_FALSE(row.present(out));
        // The field's value is text of the page once flattened, and goes with the fields otherwise.
        std::string textAfter = enginetest::pdfText(out);
        // Removing comments also takes the form field whose value is "Typed value", so the text
        // can't match exactly here. Each other switch must leave the extracted text unchanged to
        // the character.
        if (std::string(row.field) == "user.comments") {
            EXPECT_EQ(textAfter.find("Typed value"), std::string::npos);
            EXPECT_NE(textAfter.find("Features page 1"), std::string::npos);
        } else {
            EXPECT_EQ(textAfter, textBefore);
        }
        if (row.keepsLooks) {
            // Compares page index 1, the second page, at a height of 792 points. Nearly no
            // difference is allowed, because these switches don't touch what is drawn.
            EXPECT_LT(changedShare(src, out, 1, 792), 0.001);
        }
        EXPECT_EQ(enginetest::pdfInfoField(out, "Pages"), "2");
    }
    // Switches that remove nothing leave a report without a "Removed:" line.
    json r = save(src, path("switch-none.pdf"), enginetest::noChangeOptimizeSettings());
    for (const json& line : r["report"]) EXPECT_EQ(line.get<std::string>().rfind("Removed:", 0), std::string::npos);
}

// fonts.subset over the kinds of program: each whole program the text draws with is cut down to
// its glyphs and named as a subset, the page reads and looks as before; a font the form's fields
// type with stays whole; without the switch every program keeps its bytes.
// pdffonts' "emb" and "sub" columns per font name without its subset prefix.
std::map<std::string, std::pair<std::string, std::string>> pdffontsColumns(const std::string& pdf) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    std::istringstream listing(fixtures::runCommand("pdffonts " + shellQuote(pdf) + " 2>/dev/null"));
    std::string line;
    // Reads past the two heading lines, the column titles and the rule beneath them. The test of
    // getline ends the loop early if pdffonts printed nothing, and the map then stays empty.
    for (int heading = 0; heading < 2 && std::getline(listing, line); ++heading) {
    }
    while (std::getline(listing, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // Also guards the indexing below: with fewer than five words, w.size() - 5 would wrap
        // round to a huge number.
        if (w.size() < 6) continue;  // name ... emb sub uni object generation
        std::string name = w[0];
        // A subset name is six letters and a plus sign before the real name, so ABCDEF+DejaVuSans
        // becomes DejaVuSans.
        if (name.size() > 7 && name[6] == '+') name = name.substr(7);
        // Counted from the end because a type such as "CID TrueType" takes more than one word. In
        // "DejaVuSans TrueType WinAnsi yes no no 12 0" there are 8 words, so emb is word 3 and sub
        // is word 4, counting from 0. If a name occurs twice, the later line wins.
        out[name] = {w[w.size() - 5], w[w.size() - 4]};
    }
    return out;
}

TEST_F(OptimizeSaveTest, FontsAreSubsetAsAskedAndTextStaysText) {
    const std::string src = path("whole-fonts.pdf");
    // Indexes the engine's font list by plain name, so a font can be compared before and after
    // although its full name gains a prefix. Two programs with the same plain name would merge, so
    // the size checks count distinct names.
    auto fontsOf = [](const std::string& pdf) {
        std::map<std::string, json> byName;
        // Kept in a variable because the loop refers to a part of it. Looping over a member of a
        // temporary reply would read memory that has already been released.
        const json reply = okResult(*engine, wire::cmd::optimizeFonts, {{"src", pdf}});
        for (const json& f : reply["fonts"]) byName[f["plain"].get<std::string>()] = f;
        return byName;
    };
    const auto before = fontsOf(src);
    ASSERT_EQ(before.size(), 7u);
    struct Row {
        const char* plain;
        const char* type;
        bool subsetWhenAsked;
    };
    const Row rows[] = {
        {"DejaVuSans", "TrueType", true},
        {"DejaVuSerif", "CID TrueType", true},
        {"NimbusSans-Regular", "Type 1 (CFF)", true},
        {"DejaVuSansMono", "TrueType", false},  // listed in the form's default resources
        {"NimbusRoman-Regular", "CID Type 0", true},
        {"NimbusSans-Bold", "OpenType (CFF)", true},
        {"DejaVuSans-Oblique", "TrueType", true},  // OpenType with TrueType outlines
    };
    const std::string textBefore = enginetest::pdfText(src);
    // MuPDF is a second renderer beside the one used by changedShare, so a cut font that only one
    // of them tolerates is still caught.
    const fixtures::Raster muBefore = fixtures::renderPageMuPdf(src, 0, 100);
    // The run without the switch is the control: the same save must leave all seven programs at
    // their old size and report nothing about subsetting.
    for (bool subset : {false, true}) {
        SCOPED_TRACE(subset ? "subset" : "whole");
        json s = enginetest::noChangeOptimizeSettings();
        s["fonts"]["subset"] = subset;
        const std::string out = path(std::string("fonts-") + (subset ? "subset" : "whole") + ".pdf");
        json r = save(src, out, s);
        EXPECT_EQ(enginetest::pdfText(out), textBefore);
        // Exactly zero: no pixel may differ by more than 40 grey levels. Cutting unused glyphs
        // must not move or alter any glyph that is drawn.
        EXPECT_EQ(changedShare(src, out, 0, 792), 0.0);
        EXPECT_EQ(fixtures::diffPixels(muBefore, fixtures::renderPageMuPdf(out, 0, 100), 0, 0, 612, 792), 0);
        EXPECT_EQ(fixtures::runCommand("qpdf --check " + shellQuote(out) + " >/dev/null 2>&1; echo $?"), "0\n");
        const auto after = fontsOf(out);
        const auto columns = pdffontsColumns(out);
        ASSERT_EQ(after.size(), 7u);
        int cut = 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.plain);
            const json& a = after.at(row.plain);
            EXPECT_EQ(a["type"], row.type);
            const bool expectCut = subset && row.subsetWhenAsked;
            EXPECT_EQ(a["subset"], expectCut);
            // Stops before at() is used on the columns, which would throw if pdffonts didn't list
            // the font.
            ASSERT_TRUE(columns.count(row.plain));
            EXPECT_EQ(columns.at(row.plain).first, "yes");
            // The engine's own "subset" flag was checked above. Here pdffonts has to agree with it
            // for the same font.
            EXPECT_EQ(columns.at(row.plain).second, expectCut ? "yes" : "no");
            if (expectCut) {
                // The cut program must be under a quarter of the whole one: 100,000 bytes have to
                // come down to less than 25,000.
                EXPECT_LT(a["bytes"].get<long long>() * 4, before.at(row.plain)["bytes"].get<long long>());
                ++cut;
            } else {
                EXPECT_EQ(a["bytes"], before.at(row.plain)["bytes"]);
            }
        }
        bool reported = false;
        for (const json& line : r["report"])
            reported = reported || line.get<std::string>().rfind("Fonts: 6 subset", 0) == 0;
        // Covers both runs in one comparison. With the switch on, six fonts are cut and the line
        // must be there; with it off, cut is 0 and the line must be absent.
        EXPECT_EQ(reported, cut == 6) << r.dump();
        // The font kept whole for the form says why.
        EXPECT_EQ(r["notes"].dump().find("DejaVuSansMono") != std::string::npos, subset) << r.dump();
        if (subset) {
            EXPECT_LT(r["after"].get<long long>(), r["before"].get<long long>());
        }
    }
}

TEST_F(OptimizeSaveTest, FontsThatCannotBeSubsetStayAsTheyAreAndTheNotesSayWhy) {
    const std::string src = path("unsubsettable-fonts.pdf");
    json s = enginetest::noChangeOptimizeSettings();
    s["fonts"]["subset"] = true;
    const std::string out = path("unsubsettable-out.pdf");
    json r = save(src, out, s);
    // All notes are joined into one text, so the checks below show that both reasons and both font
    // names occur, not that each name stands in the same note as its reason.
    const std::string notes = r["notes"].dump();
    EXPECT_NE(notes.find("Type 1 fonts are embedded whole"), std::string::npos) << notes;
    EXPECT_NE(notes.find("NimbusRoman-Bold"), std::string::npos) << notes;
    EXPECT_NE(notes.find("could not be read"), std::string::npos) << notes;
    EXPECT_NE(notes.find("DejaVuSans"), std::string::npos) << notes;
    // Leaving a font alone must not stop the save: the output is still written and its text reads
    // as in the source.
    EXPECT_EQ(enginetest::pdfText(out), enginetest::pdfText(src));
    const auto columns = pdffontsColumns(out);
    for (const char* name : {"NimbusRoman-Bold", "DejaVuSans"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(columns.count(name));
        EXPECT_EQ(columns.at(name).second, "no");
    }
}

TEST_F(OptimizeSaveTest, BadSettingsAreRefusedBeforeAnyWorkNamingTheFirstBadField) {
    // Each row spoils a single field in otherwise complete settings, so the message can only be
    // about that one.
    struct Row {
        const char* field;  // dotted path changed in a complete object (nullptr: no settings at all)
        json value;         // null: the key is removed
        const char* message;
    };
    const Row rows[] = {
        {nullptr, nullptr, "The optimisation settings are missing."},
        {"clean.web_view", nullptr,
         "The optimisation settings are incomplete (\u201Cclean.web_view\u201D is missing)."},
        {"images.only_smaller", nullptr,
         "The optimisation settings are incomplete (\u201Cimages.only_smaller\u201D is missing)."},
        {"images.color.ppi", "150",
         "The optimisation settings are not valid (\u201Cimages.color.ppi\u201D must be a whole number)."},
        {"images.enabled", 1,
         "The optimisation settings are not valid (\u201Cimages.enabled\u201D must be true or false)."},
        {"fonts.unembed", json::array({1}),
         "The optimisation settings are not valid (\u201Cfonts.unembed\u201D must be a list of texts)."},
        {"compat", "2.0", "The optimisation settings are not valid (\u201Ccompat\u201D cannot be \u201C2.0\u201D)."},
        {"images.color.method", "lanczos",
         "The optimisation settings are not valid (\u201Cimages.color.method\u201D cannot be \u201Clanczos\u201D)."},
        {"images.mono.compression", "jpeg",
         "The optimisation settings are not valid (\u201Cimages.mono.compression\u201D cannot be \u201Cjpeg\u201D)."},
        {"clean.compression", "max",
         "The optimisation settings are not valid (\u201Cclean.compression\u201D cannot be \u201Cmax\u201D)."},
    };
    std::string out = path("refused/out.pdf");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field ? row.field : "no settings");
        json args = {{"src", path("photos.pdf")}, {"dst", out}};
        if (row.field) {
            json s = enginetest::noChangeOptimizeSettings();
            if (row.value.is_null())
                s[at(row.field).parent_pointer()].erase(at(row.field).back());
            else
                s[at(row.field)] = row.value;
            args["settings"] = s;
        }
        json r = engine->call(wire::cmd::optimizeSave, args);
        EXPECT_EQ(r["code"], "bad_request") << r.dump();
        EXPECT_EQ(r["error"], row.message);
        // Checked after each row, since all rows share one destination and a file left by one
        // would spoil the checks of the next.
        EXPECT_FALSE(fixtures::fileExists(out));
    }
    EXPECT_TRUE(enginetest::tempLeftovers(path("refused")).empty());
    // optimize.run takes a preset's name instead of full settings. An unknown name must be refused
    // with the same code.
    json run = engine->call(wire::cmd::optimizeRun, {{"src", path("photos.pdf")}, {"dst", out}, {"preset", "huge"}});
    EXPECT_EQ(run["code"], "bad_request");
}

TEST_F(OptimizeSaveTest, UnreadablePicturesAndDamagedStreamsAreCarriedThrough) {
    std::string src = path("broken.pdf"), out = path("broken-out.pdf");
    fixtures::writeBrokenStreamsPdf(src);
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    json r = save(src, out, presets[0]["settings"]);
    EXPECT_EQ(enginetest::pdfInfoField(out, "Pages"), "3");
    // The sound picture was made smaller; the unreadable one keeps its bytes and is named by page.
    EXPECT_EQ(pageImage(out, 0)["width"], 600);
    // The index counts from 0 and the notes count from 1, so index 1 here is the picture that the
    // notes must call "page 2".
    EXPECT_TRUE(rawStream(src, pageImage(src, 1)["object"]) == rawStream(out, pageImage(out, 1)["object"]));
    bool named = false;
    for (const json& n : r["notes"]) named = named || n.get<std::string>().find("page 2") != std::string::npos;
    EXPECT_TRUE(named) << r.dump();
    std::string text = enginetest::pdfText(out);
    for (const char* t : {"Broken page 1", "Broken page 2", "Broken page 3"})
        EXPECT_NE(text.find(t), std::string::npos) << t;
    // The cut-off content stream is still there with its own bytes.
    json doc = fixtures::qpdfJson(out);
    json page3 = fixtures::qpdfResolve(doc, doc["pages"][2]["object"]);
    json contents = fixtures::qpdfResolve(doc, page3["/Contents"]);
    // The page's content must still be a list of two streams. Both checks stop the test on failure
    // because the second entry is read below.
    ASSERT_TRUE(contents.is_array()) << contents.dump();
    ASSERT_EQ(contents.size(), 2u);
    json srcDoc = fixtures::qpdfJson(src);
    // The source's list is looked up on its own, through page index 2, because object numbers may
    // differ between the two files.
    json srcContents =
        fixtures::qpdfResolve(srcDoc, fixtures::qpdfResolve(srcDoc, srcDoc["pages"][2]["object"])["/Contents"]);
    // Raw bytes are compared because a damaged stream may not decode at all, and carrying it
    // through means leaving its stored data alone.
    EXPECT_TRUE(rawStream(src, srcContents[1]) == rawStream(out, contents[1]));
}

TEST_F(OptimizeSaveTest, FileStructureSettings) {
    // set changes the neutral settings for one case, and check looks for the effect in the output
    // file or in the reply. What must hold for all cases is tested once in the loop below.
    struct Row {
        const char* name;
        const char* input;
        std::function<void(json&)> set;
        std::function<void(const std::string& out, const json& reply)> check;
    };
    // Searching the raw file works only for what is not compressed: the type name /ObjStm of an
    // object stream, or page text in a content stream left uncompressed.
    auto bytes = [](const std::string& f) { return fixtures::readFile(f); };
    const Row rows[] = {
        {"full", "features.pdf", [](json& s) { s["clean"]["compression"] = "full"; },
         [&](const std::string& out, const json&) { EXPECT_NE(bytes(out).find("/ObjStm"), std::string::npos); }},
        {"structure", "features.pdf", [](json& s) { s["clean"]["compression"] = "structure"; },
         [&](const std::string& out, const json&) { EXPECT_NE(bytes(out).find("/ObjStm"), std::string::npos); }},
        {"none", "long-text.pdf", [](json& s) { s["clean"]["compression"] = "none"; },
         [&](const std::string& out, const json&) {
             EXPECT_EQ(bytes(out).find("/ObjStm"), std::string::npos);
             EXPECT_NE(bytes(out).find("(Line 7 of a page"), std::string::npos);  // the page content, readable
         }},
        {"retain", "long-text.pdf", [](json& s) { s["clean"]["compression"] = "retain"; },
         [&](const std::string& out, const json&) { EXPECT_EQ(bytes(out).find("/ObjStm"), std::string::npos); }},
        {"flate_encode", "long-text.pdf", [](json& s) { s["clean"]["flate_encode"] = true; },
         [&](const std::string& out, const json&) {
             // The source stores this text uncompressed, so its absence from the raw bytes shows
             // that the stream was compressed. The loop still checks that pdftotext reads the same
             // text.
             EXPECT_EQ(bytes(out).find("(Line 7 of a page"), std::string::npos);
         }},
        {"web_view", "long-text.pdf", [](json& s) { s["clean"]["web_view"] = true; },
         [&](const std::string& out, const json& r) {
             EXPECT_EQ(enginetest::exitStatus("qpdf --check-linearization " + shellQuote(out)), 0);
             EXPECT_EQ(enginetest::pdfInfoField(out, "Optimized"), "yes");
             EXPECT_NE(r["report"].dump().find("fast web view"), std::string::npos);
         }},
        {"compat 1.4", "long-text.pdf",
         [](json& s) {
             // Sets two wishes against each other: "full" would pack objects into object streams,
             // but these came with PDF 1.5. The older version has to win, so the check expects
             // none.
             s["compat"] = "1.4";
             s["clean"]["compression"] = "full";
         },
         [&](const std::string& out, const json&) {
             EXPECT_EQ(bytes(out).substr(0, 8), "%PDF-1.4");
             EXPECT_EQ(bytes(out).find("/ObjStm"), std::string::npos);
         }},
        {"compat 1.6", "long-text.pdf", [](json& s) { s["compat"] = "1.6"; },
         [&](const std::string& out, const json&) { EXPECT_EQ(bytes(out).substr(0, 8), "%PDF-1.6"); }},
        {"unembed", "fonts.pdf",
         [](json& s) {
             // The second name matches no font in the document. It must not make the save fail,
             // and the report must count only the one font that was removed.
             s["fonts"]["unembed"] = {"DejaVuSans-Bold", "NotInThisFile"};
         },
         [&](const std::string& out, const json& r) {
             json fonts = okResult(*engine, wire::cmd::optimizeFonts, {{"src", out}})["fonts"];
             ASSERT_EQ(fonts.size(), 1u) << fonts.dump();
             EXPECT_EQ(fonts[0]["plain"], "DejaVuSans");
             EXPECT_NE(r["notes"].dump().find("\u201CDejaVuSans-Bold\u201D is no longer embedded"), std::string::npos)
                 << r.dump();
             EXPECT_NE(r["report"].dump().find("Fonts: 1 no longer embedded"), std::string::npos) << r.dump();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string src = path(row.input);
        json s = enginetest::noChangeOptimizeSettings();
        row.set(s);
        std::string out = path(std::string("structure-") + row.name + ".pdf");
        json r = save(src, out, s);
        row.check(out, r);
        EXPECT_EQ(enginetest::pdfText(out), enginetest::pdfText(src));
        // Without its own program the bold font is drawn with a substitute, so that case may
        // change up to 5% of the pixels; the others get 0.1%. Turning one side into a std::string
        // makes this compare the text, not two pointers.
        EXPECT_LT(changedShare(src, out, 0, 792), row.name == std::string("unembed") ? 0.05 : 0.001);
    }
}

TEST_F(OptimizeSaveTest, JpegTwoThousandFallsBackToJpegBelowVersionOnePointFive) {
    json s = enginetest::noChangeOptimizeSettings();
    // /JPXDecode belongs to PDF 1.5 and later, so a file held to 1.4 can't use it. The engine must
    // choose plain JPEG and say so in a note, not fail.
    s["compat"] = "1.4";
    s["images"]["enabled"] = true;
    s["images"]["color"] = {
        {"method", "bicubic"}, {"ppi", 150}, {"above", 225}, {"compression", "jpeg2000"}, {"quality", "high"}};
    std::string out = path("jpx-14.pdf");
    json r = save(path("big-jpeg.pdf"), out, s);
    EXPECT_EQ(pageImage(out, 0)["filter"], "/DCTDecode");
    EXPECT_NE(r["notes"].dump().find("JPEG 2000"), std::string::npos) << r.dump();
}

TEST_F(OptimizeSaveTest, RunMakesTheNextVersionFromTheDialogsChoices) {
    // args holds only the choices made in the dialog. The loop adds source and destination, with a
    // numbered file name for each row.
    struct Row {
        json args;
        int width;          // of the colour photo on page 2 (1,200 px at 300 ppi before)
        const char* space;  // its colour space afterwards
    };
    // Over 4 inches, 600 px is 150 ppi and 384 px is 96 ppi, while "high" leaves the 300 ppi photo
    // as it is. The last row shows that grayscale has no effect when pictures are switched off.
    const Row rows[] = {
        {{{"preset", "balanced"}, {"images", true}}, 600, "/DeviceRGB"},
        {{{"preset", "small"}, {"images", true}}, 384, "/DeviceRGB"},
        {{{"preset", "high"}, {"images", true}}, 1200, "/DeviceRGB"},
        {{{"preset", "balanced"}, {"images", true}, {"grayscale", true}}, 600, "/DeviceGray"},
        {{{"preset", "balanced"}, {"images", false}, {"grayscale", true}}, 1200, "/DeviceRGB"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.dump());
        json args = row.args;
        args["src"] = path("photos.pdf");
        args["dst"] = path("run-" + std::to_string(n++) + ".pdf");
        json r = okResult(*engine, wire::cmd::optimizeRun, args);
        std::string out = args["dst"];
        EXPECT_EQ(r["after"].get<long long>(), size(out));
        // Equal sizes are allowed, as a run that gains nothing may hand back a file no smaller
        // than its source. A larger one is a failure.
        EXPECT_LE(r["after"].get<long long>(), r["before"].get<long long>());
        json img = pageImage(out, 1);
        EXPECT_EQ(img["width"], row.width);
        EXPECT_EQ(img["dict"]["/ColorSpace"], row.space);
        EXPECT_EQ(enginetest::pdfInfoField(out, "Pages"), "7");
    }
}

TEST_F(OptimizeSaveTest, StopDuringALongRunLeavesNoFileAndNoTemporaryFile) {
    std::string src = path("many-photos.pdf");
    // Sixteen pictures of 5.76 million pixels each keep the engine busy long enough to be stopped
    // in the middle of its work.
    std::vector<PictureSpec> pictures(16, PictureSpec{PictureKind::FlateRgb, 2400, 2400, 4, 4, 92});
    fixtures::writePicturesPdf(src, pictures);
    std::string folder = path("stopped");
    // The folder is made for this test alone, so that anything found in it at the end must come
    // from the stopped save.
    fixtures::runCommand("mkdir -p " + shellQuote(folder));
    json presets = okResult(*engine, wire::cmd::optimizePresets, json::object())["presets"];
    // A separate engine process, because the signal ends it. Stopping the shared engine would
    // break the tests that run after this one.
    enginetest::EngineProcess own;
    own.send(1, wire::cmd::optimizeSave,
             {{"src", src}, {"dst", folder + "/out.pdf"}, {"settings", presets[0]["settings"]}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The first temporary file is the sign that the save is under way. Polling every 2 ms catches
    // it early, and the deadline keeps a save that never starts from hanging the test.
    while (enginetest::tempLeftovers(folder).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(enginetest::tempLeftovers(folder).empty()) << "the request never started";
    own.signal(SIGTERM);
    // 143 is 128 plus 15, the number of SIGTERM, the usual status for a process ended by that
    // signal. It has to finish within 5 seconds.
    EXPECT_EQ(own.wait(std::chrono::seconds(5)), 143);
    // Neither the output nor a temporary file may remain. The file name after << is read only when
    // the check fails, so front is not called on an empty list.
    EXPECT_TRUE(fixtures::listDir(folder).empty()) << fixtures::listDir(folder).front();
}

}  // namespace
