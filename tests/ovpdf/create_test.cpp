// Creating one PDF from files of many kinds, and inserting or replacing pages from a file.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;

namespace {

// Sends create, insert and replace requests to the engine and reads the resulting PDFs back
// through qpdf, Poppler's command-line tools and the fixture readers, so the checks do not rest on
// the engine's reply alone. The fixture struct writes the common input files into a static
// directory that the tests share. Tests therefore add files under names of their own and leave the
// common ones unchanged. Page positions in requests and results count from 0, while the text on
// the pages of three.pdf counts from 1.
const char* kArabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";  // "marhaba"

// Only the exit status matters: the shell's "command -v" returns 0 when it can resolve the name,
// and its output is thrown away.
bool sofficeFound() {
    int status = 0;
    fixtures::runCommand("command -v soffice >/dev/null 2>&1", &status);
    return status == 0;
}

// Passing itself to the base as a template argument lets the base reach kTag and writeFixtures
// without virtual calls. GoogleTest builds a new fixture object for each test, so whatever has to
// outlast one test, such as jpegBytes, is static.
struct CreateTest : enginetest::EngineSuite<CreateTest> {
    static constexpr const char* kTag = "create";
    static void writeFixtures() {
        fixtures::writeTextPdf(dir + "/three.pdf", 3);
        fixtures::writeOutlinedPdf(dir + "/outlined.pdf");
        // The returned bytes are kept so that later tests can compare them with the image stream
        // inside a PDF.
        jpegBytes = fixtures::writeJpeg(dir + "/photo.jpg", 320, 200);
        // Portrait, while the JPEG is landscape, so swapped width and height would show in the
        // page proportions.
        fixtures::writePng(dir + "/picture.png", 100, 150);
        fixtures::writeTiff(dir + "/scan.tif", 3, 40, 60);
        fixtures::writeFile(dir + "/arabic.txt", std::string("Hello text file\n") + kArabic + " world\n");
        fixtures::writeFile(dir + "/page.html", "<html><body><h1>Web heading</h1><p>Web paragraph</p></body></html>");
        // The explicit length is needed because the data starts with a zero byte; built from a
        // plain C string it would be empty.
        fixtures::writeFile(dir + "/unknown.xyz", std::string("\x00\x01\x02\x03binary", 10));
        // With a user password set, this file cannot be opened without one, unlike the owner-only
        // file written in a later test.
        fixtures::writeTextPdf(dir + "/locked.pdf", 1, {PDF_ENCRYPT_AES_128, "secret", "owner", -1});
    }
    static std::string in(const std::string& name) { return path(name); }
    static inline std::string jpegBytes;
};

// The raw (still encoded) data of the first image on a page, and its filter.
std::pair<std::string, std::string> firstImage(const std::string& path, int page) {
    QPDF q;
    q.processFile(path.c_str());
    // The at() call below throws for a page the document lacks, which fails the test instead of
    // reading out of range.
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    // The loop returns in its first round. qpdf keeps the images in a map, so "first" means first
    // by resource name, not by position on the page.
    for (auto& [name, image] : pages.at(page).getImages()) {
        (void)name;
        // Raw means the filter is not undone: for a JPEG stream these are the compressed bytes
        // themselves, which can be compared with a file.
        auto raw = image.getRawStreamData();
        // A missing filter, or one stored as an array, gives an empty string here.
        std::string filter =
            image.getDict().getKey("/Filter").isName() ? image.getDict().getKey("/Filter").getName() : "";
        // The bytes are copied into a string, so the result does not depend on the document, which
        // is closed on return.
        return {std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), filter};
    }
    // A page without images gives two empty strings, so callers can tell from the empty data.
    return {};
}

TEST_F(CreateTest, OnePdfInOrderWithABookmarkPerFile) {
    std::string out = in("combined.pdf");
    // The three unusable files stand between good ones, so the pages and bookmarks after them must
    // close up the gaps.
    json files = {in("three.pdf"),   in("photo.jpg"),  in("unknown.xyz"), in("picture.png"), in("scan.tif"),
                  in("missing.pdf"), in("arabic.txt"), in("page.html"),   in("locked.pdf"),  in("outlined.pdf")};
    json reply = engine->call(wire::cmd::createFromFiles, {{"files", files}, {"out", out}, {"bookmarks", true}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();

    // Unusable files do not fail the command. They are listed in request order, each with its own
    // reason, and the other seven files are still combined.
    json failed = reply["result"]["failed"];
    ASSERT_EQ(failed.size(), 3u) << failed.dump();
    EXPECT_EQ(failed[0]["file"], in("unknown.xyz"));
    // The escapes are the UTF-8 bytes of curly quotes. A hex escape runs on through any hex digits
    // after it, so a file name starting with a digit or a letter from a to f would need the
    // literal split after the opening quote.
    EXPECT_EQ(failed[0]["error"],
              "\xE2\x80\x9Cunknown.xyz\xE2\x80\x9D is not a file type that can be turned into a PDF.");
    EXPECT_EQ(failed[1]["file"], in("missing.pdf"));
    EXPECT_EQ(failed[1]["error"], "\xE2\x80\x9Cmissing.pdf\xE2\x80\x9D could not be read.");
    EXPECT_EQ(failed[2]["file"], in("locked.pdf"));
    EXPECT_EQ(failed[2]["error"],
              "\xE2\x80\x9Clocked.pdf\xE2\x80\x9D is protected with a password, so its pages cannot be used.");

    fixtures::PdfFacts f = fixtures::readFacts(out);
    // 3 + 1 + 1 + 3 (TIFF) + text (1) + HTML (1) + 5 (outlined) pages, in the order given.
    ASSERT_EQ(f.pages, 15);
    std::vector<std::string> texts = fixtures::pageTexts(out);
    // An assertion that stops the test, because the lines below index the list directly.
    ASSERT_EQ(texts.size(), 15u);
    EXPECT_EQ(texts[0].substr(0, 6), "Page 1");
    EXPECT_EQ(texts[2].substr(0, 6), "Page 3");
    // Index 8 follows from the files before it: 3 pages, 1 JPEG, 1 PNG and 3 TIFF pages take 0 to
    // 7.
    EXPECT_NE(texts[8].find("Hello text file"), std::string::npos);
    EXPECT_NE(texts[8].find("world"), std::string::npos);
    EXPECT_NE(texts[9].find("Web heading"), std::string::npos);
    EXPECT_NE(texts[9].find("Web paragraph"), std::string::npos);
    EXPECT_EQ(texts[10], "P0");

    // The JPEG's bytes are on its page unchanged.
    auto [data, filter] = firstImage(out, 3);
    // DCTDecode is the PDF name for JPEG compression, so the picture was not unpacked and stored
    // another way.
    EXPECT_EQ(filter, "/DCTDecode");
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of the binary
    // data.
    EXPECT_TRUE(data == jpegBytes) << data.size() << " vs " << jpegBytes.size();
    // Picture pages have the picture's proportions.
    EXPECT_NEAR(f.mediaBox[3][2] / f.mediaBox[3][3], 320.0 / 200.0, 0.01);
    // The PNG and TIFF are portrait, so height is divided by width: 1.5 for both. Reading the
    // third and fourth box values as width and height relies on the box starting at 0, 0.
    EXPECT_NEAR(f.mediaBox[4][3] / f.mediaBox[4][2], 150.0 / 100.0, 0.01);
    EXPECT_NEAR(f.mediaBox[5][3] / f.mediaBox[5][2], 60.0 / 40.0, 0.01);

    // One bookmark per file used, at its first page; a PDF's own outline sits under its bookmark.
    std::vector<std::string> outline;
    // Depth, title and page are packed into one string, so a single comparison covers all three:
    // ">>Section 1.1@11" is two levels deep and leads to page 11.
    for (auto& o : f.outline) outline.push_back(std::string(o.depth, '>') + o.title + "@" + std::to_string(o.page));
    EXPECT_EQ(outline, (std::vector<std::string>{"three@0", "photo@3", "picture@4", "scan@5", "arabic@8", "page@9",
                                                 "outlined@10", ">Chapter 0@10", ">Chapter 1@11", ">>Section 1.1@11",
                                                 ">Chapter 2@12", ">Chapter 3@13", ">Chapter 4@14"}));
    // Links inside a combined PDF follow its pages; its field came along.
    EXPECT_EQ(f.links[10], (std::vector<int>{12, 13}));
    // The pages of outlined.pdf start at 10, so its link from page 4 to page 1 must now run from
    // 14 to 11.
    EXPECT_EQ(f.links[14], (std::vector<int>{11}));
    EXPECT_EQ(f.fields, std::vector<std::string>{"Name"});
}

// Whether s holds an Arabic presentation form (U+FB50-U+FDFF, U+FE70-U+FEFF) in UTF-8.
bool holdsPresentationForms(const std::string& s) {
    // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an empty
    // string.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        // Plain char may be signed, and 0xEF would then read as a negative number and match
        // nothing.
        unsigned char a = s[i], b = s[i + 1];
        // U+FB50 is EF AD 90 and U+FEFF is EF BB BF, so the first two bytes pick out the blocks.
        // The third byte is not looked at, so a few neighbours such as U+FB40 count as well.
        if (a == 0xEF && ((b >= 0xAD && b <= 0xB7) || b == 0xB9 || b == 0xBA || b == 0xBB)) return true;
    }
    return false;
}

// A text file with Arabic, made into a new PDF and inserted into one: the pages read back as the
// letters typed (not their joining forms), in the order typed; the English lines too.
TEST_F(CreateTest, ArabicTextFileKeepsItsLetters) {
    // Two words, so the check covers their order and the space between them as well as the
    // letters.
    const std::string words = std::string(kArabic) + " \xD8\xA8\xD9\x83\xD9\x85";  // "marhaba bikum"
    std::string file = in("arabic-lines.txt");
    fixtures::writeFile(file, "Hello text file\n" + words + "\n" + kArabic + " world\n");
    struct Row {
        const char* name;
        wire::Command cmd;
        json args;
        std::string out;
    };
    const Row rows[] = {
        {"create", wire::cmd::createFromFiles, {{"files", {file}}, {"bookmarks", false}}, in("arabic.pdf")},
        {"insert",
         wire::cmd::pagesInsertFile,
         {{"src", in("three.pdf")}, {"file", file}, {"at", 1}},
         in("arabic-inserted.pdf")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json args = row.args;
        // The create command names its output "out", the insert command "dst". Wrapping one side
        // in std::string compares the characters, not the pointers.
        args[row.cmd.name == std::string("create.from_files") ? "out" : "dst"] = row.out;
        json reply = engine->call(row.cmd, args);
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        std::string text = fixtures::runCommand("pdftotext -q -enc UTF-8 " + fixtures::shellQuote(row.out) + " -");
        EXPECT_NE(text.find("Hello text file"), std::string::npos) << text;
        // Finding the whole phrase proves the order too: words or letters stored in drawing order
        // would not match the typed string.
        EXPECT_NE(text.find(words), std::string::npos) << text;
        EXPECT_NE(text.find(kArabic), std::string::npos) << text;
        EXPECT_NE(text.find("world"), std::string::npos) << text;
        EXPECT_FALSE(holdsPresentationForms(text)) << text;
        // Fonts embedded as subsets with a map back to the letters.
        std::string fonts = fixtures::runCommand("pdffonts " + fixtures::shellQuote(row.out));
        // One matching row is enough, since the document with inserted pages can also list the
        // fonts of three.pdf.
        EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;
    }
    // With bookmarks off and a text file that has no outline of its own, nothing should be left in
    // the outline.
    EXPECT_TRUE(fixtures::readFacts(in("arabic.pdf")).outline.empty());
    // The engine's own text export gives the letters back as typed.
    std::string exported = in("arabic-export.txt");
    // Reads arabic.pdf, which the first row of the loop has just written.
    ASSERT_TRUE(engine->call(wire::cmd::exportText, {{"src", in("arabic.pdf")}, {"out", exported}})["ok"].get<bool>());
    EXPECT_NE(fixtures::readFile(exported).find(words), std::string::npos) << fixtures::readFile(exported);
}

TEST_F(CreateTest, TextFileEmbedsOnlyTheGlyphsItDrawsAndRunsOverPages) {
    std::string two = in("two-lines.txt"), out = in("two-lines.pdf");
    fixtures::writeFile(two, "First line of the file\n\tIndented second line\n");
    json reply = engine->call(wire::cmd::createFromFiles, {{"files", {two}}, {"out", out}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    std::string text = fixtures::runCommand("pdftotext -q -layout " + fixtures::shellQuote(out) + " -");
    EXPECT_NE(text.find("First line of the file\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Indented second line"), std::string::npos) << text;
    // A second guard beside the font table: a font embedded whole could pass as readable text but
    // would swell the file.
    EXPECT_LT(fixtures::readFile(out).size(), 20u * 1024);
    std::string fonts = fixtures::runCommand("pdffonts " + fixtures::shellQuote(out));
    EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;  // embedded subset with a Unicode map

    // A long file runs over several pages, every line kept in order.
    std::string longText, longFile = in("long.txt"), longOut = in("long.pdf");
    for (int i = 1; i <= 150; ++i) longText += "Line number " + std::to_string(i) + "\n";
    fixtures::writeFile(longFile, longText);
    reply = engine->call(wire::cmd::createFromFiles, {{"files", {longFile}}, {"out", longOut}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // Only a lower bound, as the exact count depends on font size and margins.
    EXPECT_GE(reply["result"]["pages"].get<int>(), 2);
    std::string all = fixtures::runCommand("pdftotext -q " + fixtures::shellQuote(longOut) + " -");
    size_t at = 0;
    for (int i = 1; i <= 150; ++i) {
        // The search starts at the previous match, so lines out of order are not found. The
        // newline keeps "Line number 1" from matching "Line number 10".
        size_t next = all.find("Line number " + std::to_string(i) + "\n", at);
        ASSERT_NE(next, std::string::npos) << i;
        at = next;
    }
}

TEST_F(CreateTest, LongTextFileKeepsEveryLineAndItsBlankLines) {
    // Thousands of lines, with blank lines and markup characters everywhere, Windows line ends.
    std::string text, file = in("many-lines.txt"), out = in("many-lines.pdf");
    std::vector<std::string> lines;
    for (int i = 1; i <= 3000; ++i) {
        // Multiples of 7 or 64 are blank, so the gaps fall unevenly; 63 and 64 give two in a row.
        // The tags and the ampersand must come back as typed, so the text may not be read as
        // markup.
        std::string line = i % 7 == 0 || i % 64 == 0 ? "" : "Row " + std::to_string(i) + " <b> & </b>";
        lines.push_back(line);
        // The search below expects a bare newline right after the text, so a carriage return drawn
        // as a character would fail it.
        text += line + "\r\n";
    }
    fixtures::writeFile(file, text);
    json reply = engine->call(wire::cmd::createFromFiles, {{"files", {file}}, {"out", out}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // Checks the page count in the reply against the one read from the file itself.
    EXPECT_EQ(enginetest::pdfInfoField(out, "Pages"), std::to_string(reply["result"]["pages"].get<int>()));
    std::string all = fixtures::runCommand("pdftotext -q " + fixtures::shellQuote(out) + " -");
    size_t at = 0;
    for (const std::string& line : lines) {
        // Searching for an empty line would match any newline and prove nothing; blank lines get
        // their own check below.
        if (line.empty()) continue;
        size_t next = all.find(line + "\n", at);
        ASSERT_NE(next, std::string::npos) << line;
        at = next;
    }
    // Blank lines stay, also where the layout starts a new block.
    fixtures::writeFile(file, "x\n\n\ny\n");
    // Writes over the input and output used above, so the command must also replace an existing
    // output file.
    ASSERT_TRUE(engine->call(wire::cmd::createFromFiles, {{"files", {file}}, {"out", out}})["ok"].get<bool>());
    // The -layout option keeps vertical gaps in the extracted text. The five characters compared
    // are x, three newlines and y, which means exactly two blank lines between the letters.
    EXPECT_EQ(fixtures::runCommand("pdftotext -q -layout " + fixtures::shellQuote(out) + " -").substr(0, 5),
              "x\n\n\ny");
}

TEST_F(CreateTest, WebPagesEmbedOnlyTheGlyphsTheyDraw) {
    std::string out = in("web.pdf");
    json reply = engine->call(wire::cmd::createFromFiles, {{"files", {in("page.html")}}, {"out", out}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    std::string text = fixtures::runCommand("pdftotext -q " + fixtures::shellQuote(out) + " -");
    EXPECT_NE(text.find("Web heading"), std::string::npos) << text;
    EXPECT_NE(text.find("Web paragraph"), std::string::npos) << text;
    EXPECT_LT(fixtures::readFile(out).size(), 30u * 1024);
    std::string fonts = fixtures::runCommand("pdffonts " + fixtures::shellQuote(out));
    // In the pdffonts table the subset column comes before the Unicode one, and its padding leaves
    // two spaces between "no" and "yes".
    EXPECT_EQ(fonts.find(" no  yes "), std::string::npos) << fonts;  // no font embedded whole
    // The subset glyphs still draw.
    auto raster = fixtures::renderPage(out, 0, 72);
    // Text extraction uses the character map, not the outlines, so it would succeed even if the
    // subset had lost its shapes. Counting dark pixels shows that something is really drawn.
    EXPECT_GT(fixtures::darkPixels(raster, 0, 0, 590, 790), 50);
}

TEST_F(CreateTest, FieldsFromTwoFilesStayDistinct) {
    std::string out = in("twice.pdf");
    // The same file twice gives two fields with the same name. In a PDF form, equal full names
    // mean one field with one value, so the second must be renamed to stay separate.
    json reply =
        engine->call(wire::cmd::createFromFiles, {{"files", {in("outlined.pdf"), in("outlined.pdf")}}, {"out", out}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    fixtures::PdfFacts f = fixtures::readFacts(out);
    EXPECT_EQ(f.pages, 10);
    EXPECT_EQ(f.fields, (std::vector<std::string>{"Name", "Name (2)"}));
    // Without bookmarks per file, the files' own outlines follow one another.
    ASSERT_EQ(f.outline.size(), 12u);
    // Each copy brings six entries, five chapters and one section, so entry 6 opens the second
    // copy. Its target moves from page 0 to page 5, past the five pages of the first.
    EXPECT_EQ(f.outline[6].title, "Chapter 0");
    EXPECT_EQ(f.outline[6].page, 5);
}

TEST_F(CreateTest, PicturesTurnedByTheCameraAndPicturesInWebPages) {
    std::string turned = fixtures::writeJpegWithOrientation(in("turned.jpg"), 320, 200, 6);
    // The picture is named by a relative path, so it has to be looked up beside the HTML file.
    fixtures::writeFile(in("with-picture.html"), "<html><body><p>Caption</p><img src=\"picture.png\"/></body></html>");
    // The user password is empty, so this file opens without one and its page is used, although it
    // is encrypted.
    fixtures::writeTextPdf(in("owner-only.pdf"), 1, {PDF_ENCRYPT_AES_128, "", "owner", -1});
    fixtures::writeFile(in("empty.txt"), "");
    std::string out = in("turned.pdf");
    json reply = engine->call(
        wire::cmd::createFromFiles,
        {{"files", {in("turned.jpg"), in("with-picture.html"), in("owner-only.pdf"), in("empty.txt")}}, {"out", out}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    ASSERT_EQ(reply["result"]["failed"].size(), 1u);
    // An empty text file counts as a failed input and adds no blank page, which is why three pages
    // come from four files.
    EXPECT_EQ(reply["result"]["failed"][0]["file"], in("empty.txt"));
    fixtures::PdfFacts f = fixtures::readFacts(out);
    ASSERT_EQ(f.pages, 3);
    // A landscape sensor image the camera marks as turned a quarter: the page stands upright.
    EXPECT_NEAR(f.mediaBox[0][3] / f.mediaBox[0][2], 320.0 / 200.0, 0.01);
    // The bytes must equal the turned JPEG as written, so the rotation has to come from how the
    // page places the picture, not from encoding it again.
    EXPECT_TRUE(firstImage(out, 0).first == turned);
    EXPECT_EQ(firstImage(out, 1).second.empty(), false);  // the page's picture came along
    EXPECT_EQ(fixtures::pageTexts(out)[2].substr(0, 6), "Page 1");
}

TEST_F(CreateTest, NothingUsableIsAFailureWithoutOutput) {
    std::string out = in("nothing.pdf");
    // Either file alone would just be listed as failed beside a usable one. With no usable file
    // left, the command itself fails.
    json reply =
        engine->call(wire::cmd::createFromFiles, {{"files", {in("unknown.xyz"), in("locked.pdf")}}, {"out", out}});
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_EQ(reply["code"], "convert");
    EXPECT_EQ(reply["error"], "None of the files could be turned into a PDF.");
    EXPECT_FALSE(fixtures::fileExists(out));
}

// A protected PDF comes in with the password given for its path, and only then; the output is a
// new file without the input's protection.
TEST_F(CreateTest, ProtectedPdfsOpenWithTheirPasswords) {
    struct Row {
        const char* what;
        json passwords;
        int pages;
        std::string failure;
    };
    const std::string locked = in("locked.pdf");
    // Passwords are keyed by file path. One given under another path counts as none given, so the
    // last row expects the same message as the first, while a wrong one has a message of its own.
    // The count is 3 for three.pdf alone and 4 with the single locked page.
    const Row rows[] = {
        {"no password", nullptr, 3, "“locked.pdf” is protected with a password, so its pages cannot be used."},
        {"the user password", {{locked, "secret"}}, 4, ""},
        {"the owner password", {{locked, "owner"}}, 4, ""},
        {"a wrong password", {{locked, "guess"}}, 3, "The password given for “locked.pdf” does not open it."},
        {"another file's password",
         {{in("three.pdf"), "secret"}},
         3,
         "“locked.pdf” is protected with a password, so its pages cannot be used."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out = in("with-password.pdf");
        json args = {{"files", {locked, in("three.pdf")}}, {"out", out}};
        // A null leaves the key out, so the first row tests a request that has no passwords
        // argument at all.
        if (!r.passwords.is_null()) args["passwords"] = r.passwords;
        json reply = engine->call(wire::cmd::createFromFiles, args);
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        const json& failed = reply["result"]["failed"];
        if (r.failure.empty()) {
            EXPECT_TRUE(failed.empty()) << failed.dump();
            // Both inputs begin with "Page 1", so it takes this check together with the page count
            // of 4 to show that the locked page came in.
            EXPECT_EQ(fixtures::pageTexts(out).at(0).substr(0, 6), "Page 1");
            EXPECT_EQ(fixtures::runCommand("qpdf --show-encryption " + fixtures::shellQuote(out) + " 2>&1"),
                      "File is not encrypted\n");
        } else {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0]["file"], locked);
            EXPECT_EQ(failed[0]["error"], r.failure);
        }
        EXPECT_EQ(fixtures::readFacts(out).pages, r.pages);
    }
    // A password that is a number is a malformed request, so the command is refused outright
    // instead of listing the file as failed.
    json bad = engine->call(wire::cmd::createFromFiles,
                            {{"files", {locked}}, {"out", in("bad.pdf")}, {"passwords", {{locked, 7}}}});
    EXPECT_FALSE(bad["ok"].get<bool>());
    EXPECT_EQ(bad["code"], "bad_request");
    EXPECT_FALSE(fixtures::fileExists(in("bad.pdf")));
}

TEST_F(CreateTest, WordDocumentThroughLibreOffice) {
    if (!sofficeFound()) GTEST_SKIP() << "LibreOffice is not installed";
    fixtures::writeDocx(in("letter.docx"), "Dear reader\nThis came from a Word file");
    std::string out = in("word.pdf");
    json reply = engine->call(wire::cmd::createFromFiles,
                              {{"files", {in("letter.docx"), in("photo.jpg")}}, {"out", out}, {"bookmarks", true}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_TRUE(reply["result"]["failed"].empty()) << reply.dump();
    std::vector<std::string> texts = fixtures::pageTexts(out);
    ASSERT_EQ(texts.size(), 2u);
    // Searched for separately, so the check does not depend on how the converter spaces the two
    // lines.
    EXPECT_NE(texts[0].find("Dear reader"), std::string::npos);
    EXPECT_NE(texts[0].find("This came from a Word file"), std::string::npos);
    auto f = fixtures::readFacts(out);
    ASSERT_EQ(f.outline.size(), 2u);
    EXPECT_EQ(f.outline[0].title, "letter");
}

TEST_F(CreateTest, WithoutLibreOfficeAWordFileIsLeftOut) {
    fixtures::writeDocx(in("memo.docx"), "Memo");
    std::string out = in("no-office.pdf");
    // The assignment stands in front of the engine's own command in the shell line, so it reaches
    // only this new process and not the shared engine the other tests use.
    std::string engineCmd = "ORVIK_SOFFICE=/nonexistent/soffice " + fixtures::shellQuote(enginetest::enginePath());
    // The engine reads one request per line. dump() without an indent writes the JSON on a single
    // line, which keeps it one request.
    std::string request = json{{"id", 1},
                               {"cmd", wire::cmd::createFromFiles.name},
                               {"args", {{"files", {in("memo.docx"), in("three.pdf")}}, {"out", out}}}}
                              .dump();
    // The request is passed as an argument to printf, not as its format, so percent signs and
    // backslashes in it stay as they are. Error output is dropped, leaving only the reply to
    // parse.
    std::string line =
        fixtures::runCommand("printf '%s\\n' " + fixtures::shellQuote(request) + " | " + engineCmd + " 2>/dev/null");
    json reply = json::parse(line);
    ASSERT_TRUE(reply["ok"].get<bool>()) << line;
    ASSERT_EQ(reply["result"]["failed"].size(), 1u);
    EXPECT_EQ(reply["result"]["failed"][0]["error"],
              "Word, PowerPoint and Excel files need LibreOffice, which is not installed.");
    EXPECT_EQ(fixtures::readFacts(out).pages, 3);
}

TEST_F(CreateTest, InsertAndReplacePagesFromFiles) {
    std::string src = in("outlined.pdf"), three = in("three.pdf");
    // Taken before the rows run, as they all edit the same source and must leave it unchanged.
    std::string hash = fixtures::sha256File(src);
    struct Row {
        std::string name;
        wire::Command cmd;
        json args;
        std::vector<std::string> starts;  // first characters of each page's text
        std::string code;                 // expected failure code, empty for success
    };
    // Each output is named after its row's position, and the checks after the loop open numbers 2,
    // 5, 6 and 9, so new rows belong at the end. Replacing pairs selected pages with file pages in
    // the order given: extra file pages follow the last replaced page, and selected pages without
    // a partner stay.
    const Row rows[] = {
        {"insert a PDF",
         wire::cmd::pagesInsertFile,
         {{"file", three}, {"at", 1}},
         {"P0", "Page 1", "Page 2", "Page 3", "P1", "P2", "P3", "P4"},
         ""},
        {"insert at the end",
         wire::cmd::pagesInsertFile,
         {{"file", three}, {"at", 5}},
         {"P0", "P1", "P2", "P3", "P4", "Page 1", "Page 2", "Page 3"},
         ""},
        {"insert a picture",
         wire::cmd::pagesInsertFile,
         {{"file", in("photo.jpg")}, {"at", 0}},
         {"", "P0", "P1", "P2", "P3", "P4"},
         ""},
        {"insert a protected PDF", wire::cmd::pagesInsertFile, {{"file", in("locked.pdf")}, {"at", 0}}, {}, "password"},
        {"insert an unknown file",
         wire::cmd::pagesInsertFile,
         {{"file", in("unknown.xyz")}, {"at", 0}},
         {},
         "unsupported"},
        {"replace one page",
         wire::cmd::pagesReplace,
         {{"pages", {1}}, {"file", three}, {"file_pages", {2}}},
         {"P0", "Page 3", "P2", "P3", "P4"},
         ""},
        {"replace three pages with two",
         wire::cmd::pagesReplace,
         {{"pages", {0, 1, 2}}, {"file", three}, {"file_pages", {0, 1}}},
         {"Page 1", "Page 2", "P2", "P3", "P4"},
         ""},
        {"replace one page with two",
         wire::cmd::pagesReplace,
         {{"pages", {3}}, {"file", three}, {"file_pages", {1, 0}}},
         {"P0", "P1", "P2", "Page 2", "Page 1", "P4"},
         ""},
        {"replace with a page the file lacks",
         wire::cmd::pagesReplace,
         {{"pages", {0}}, {"file", three}, {"file_pages", {3}}},
         {},
         "page"},
        {"replace the page with the field",
         wire::cmd::pagesReplace,
         {{"pages", {2}}, {"file", three}, {"file_pages", {0}}},
         {"P0", "P1", "Page 1", "P3", "P4"},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The position is found by pointer subtraction, which works only because the loop variable
        // is a reference into the array.
        std::string dst = in("edit-" + std::to_string(&row - rows) + ".pdf");
        json args = row.args;
        args["src"] = src;
        args["dst"] = dst;
        json reply = engine->call(row.cmd, args);
        if (!row.code.empty()) {
            EXPECT_EQ(reply["code"], row.code) << reply.dump();
            EXPECT_FALSE(fixtures::fileExists(dst));
            continue;
        }
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        std::vector<std::string> texts = fixtures::pageTexts(dst);
        ASSERT_EQ(texts.size(), row.starts.size());
        // Only the start of each page is compared. The picture page has an empty start, which
        // accepts any text, so its content is checked through its bytes at the end.
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i].substr(0, row.starts[i].size()), row.starts[i]) << i;
    }
    EXPECT_EQ(fixtures::sha256File(src), hash);

    // Replacing keeps the page object: the outline and the link to page 1 still point at index 1,
    // and the page's old comments are gone.
    fixtures::PdfFacts f = fixtures::readFacts(in("edit-5.pdf"));
    EXPECT_EQ(f.outline[1].page, 1);
    EXPECT_EQ(f.links[4], std::vector<int>{1});
    EXPECT_TRUE(f.annots[1].empty());
    // The third selected page had no file page to pair with and kept its field; replacing that
    // page drops the field.
    EXPECT_EQ(fixtures::readFacts(in("edit-6.pdf")).fields, std::vector<std::string>{"Name"});
    EXPECT_TRUE(fixtures::readFacts(in("edit-9.pdf")).fields.empty());
    // An inserted picture page holds the JPEG's own bytes.
    EXPECT_TRUE(firstImage(in("edit-2.pdf"), 0).first == jpegBytes);
}

}  // namespace
