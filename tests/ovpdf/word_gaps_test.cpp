// Words set apart only by where their glyphs stand: writers that move the pen over a word space
// instead of drawing one (LibreOffice does so for Arabic, in either direction of drawing). Every
// reader of a page's text (paragraphs, the text, sheet and Word exports) must keep poppler's words
// in the order they are read, and an edit of one word must write the others back with their
// spaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/text_fixtures.h"
#include "test_support.h"

using enginetest::json;
using fixtures::GapOrder;

namespace {

const std::string kReport = "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1";                   // تقرير
const std::string kProject = "\xD8\xA7\xD9\x84\xD9\x85\xD8\xB4\xD8\xB1\xD9\x88\xD8\xB9";  // المشروع
const std::string kYearly = "\xD8\xA7\xD9\x84\xD8\xB3\xD9\x86\xD9\x88\xD9\x8A";           // السنوي
const std::string kFinal = "\xD8\xA7\xD9\x84\xD9\x86\xD9\x87\xD8\xA7\xD8\xA6\xD9\x8A";    // النهائي
const std::string kTeam = "\xD9\x84\xD9\x84\xD9\x81\xD8\xB1\xD9\x8A\xD9\x82";             // للفريق
const std::string kNew = "\xD8\xA7\xD9\x84\xD8\xAC\xD8\xAF\xD9\x8A\xD8\xAF";              // الجديد

// The words of a text, split at white space, without the directional marks poppler puts around
// right-to-left lines.
std::vector<std::string> wordsOf(std::string text) {
    for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u200F", "\u200E"})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, 3);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string popplerText(const std::string& pdf) {
    return fixtures::runCommand("pdftotext -q " + fixtures::shellQuote(pdf) + " -");
}

bool sofficeFound() {
    return enginetest::exitStatus("command -v soffice") == 0;
}

// An Impress presentation of one right-to-left paragraph, as a flat OpenDocument file.
std::string presentation(const std::string& paragraph) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:automatic-styles><style:style style:name="P1" style:family="paragraph">
<style:paragraph-properties style:writing-mode="rl-tb"/>
<style:text-properties fo:font-size="24pt" style:font-size-complex="24pt" style:font-name-complex="Noto Naskh Arabic"/>
</style:style></office:automatic-styles>
<office:body><office:presentation><draw:page draw:name="p1">
<draw:frame svg:x="2cm" svg:y="2cm" svg:width="22cm" svg:height="6cm"><draw:text-box>
<text:p text:style-name="P1">)" +
           paragraph + R"(</text:p>
</draw:text-box></draw:frame></draw:page></office:presentation></office:body></office:document>
)";
}

struct WordGapsTest : enginetest::EngineSuite<WordGapsTest> {
    static constexpr const char* kTag = "wordgaps";
    static inline const std::string kArabicLine = kReport + " " + kProject + " " + kYearly;
    static inline const std::string kSecondLine = kFinal + " " + kTeam;
    // As wide as the Arabic lines, so that every reader takes the page as one column.
    static inline const std::string kLatinLine = "Plain words set across the width of the page below";

    struct Case {
        const char* name;
        GapOrder order;
        bool spacesApart;
    };
    static constexpr Case kCases[] = {
        {"visual", GapOrder::Visual, false},
        {"visual-spaces-apart", GapOrder::Visual, true},
        {"logical", GapOrder::Logical, false},
    };

    static void writeFixtures() {
        for (const Case& c : kCases)
            fixtures::writeGappedTextPdf(path(std::string(c.name) + ".pdf"), {kArabicLine, kSecondLine, kLatinLine},
                                         c.order, c.spacesApart);
        fixtures::writeGappedTextPdf(path("arabic.pdf"), {kArabicLine, kSecondLine}, GapOrder::Visual, false);
    }

    json paragraphs(const std::string& pdf) {
        return enginetest::okResult(*engine, wire::cmd::textParagraphs, {{"src", pdf}, {"page", 0}})["paragraphs"];
    }
    std::string paragraphText(const std::string& pdf) {
        std::string all;
        for (const json& p : paragraphs(pdf)) all += p["text"].get<std::string>() + "\n";
        return all;
    }
    std::string exportedText(const std::string& pdf) {
        std::string out = pdf + ".txt";
        enginetest::okResult(*engine, wire::cmd::exportText, {{"src", pdf}, {"out", out}});
        return fixtures::readFile(out);
    }
    // The sheet's cells, each as ">text<".
    std::string sheetCells(const std::string& pdf) {
        std::string out = pdf + ".xlsx";
        enginetest::okResult(*engine, wire::cmd::exportXlsx, {{"src", pdf}, {"out", out}});
        return fixtures::runCommand("unzip -p " + fixtures::shellQuote(out) + " xl/worksheets/sheet1.xml");
    }
    // The text of the flowing Word document's runs, each run followed by a space.
    std::string wordText(const std::string& pdf) {
        std::string out = pdf + ".docx";
        enginetest::okResult(*engine, wire::cmd::exportDocx, {{"src", pdf}, {"out", out}, {"mode", "flow"}});
        std::string xml = fixtures::runCommand("unzip -p " + fixtures::shellQuote(out) + " word/document.xml");
        std::string text;
        std::regex run("<w:t[^>]*>([^<]*)</w:t>");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), run); it != std::sregex_iterator(); ++it)
            text += (*it)[1].str() + " ";
        return text;
    }
};

TEST_F(WordGapsTest, PenMovesBetweenWordsAreSpacesInEveryReader) {
    std::vector<std::string> expected = {kReport, kProject, kYearly, kFinal, kTeam};
    for (const std::string& w : wordsOf(kLatinLine)) expected.push_back(w);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string pdf = path(std::string(c.name) + ".pdf");
        ASSERT_EQ(wordsOf(popplerText(pdf)), expected) << "the fixture itself";
        EXPECT_EQ(wordsOf(paragraphText(pdf)), expected);
        EXPECT_EQ(wordsOf(exportedText(pdf)), expected);
        EXPECT_EQ(wordsOf(wordText(pdf)), expected);
        // The sheet holds each line as one cell: the line's words with their spaces.
        std::string cells = sheetCells(pdf);
        for (const std::string& line : {kArabicLine, kSecondLine, kLatinLine})
            EXPECT_NE(cells.find(">" + line + "<"), std::string::npos) << line << " in " << cells;
    }
}

// The paragraph's words, one of them changed, go back onto the page with their spaces.
TEST_F(WordGapsTest, EditingOneWordWritesTheOthersBackWithTheirSpaces) {
    std::string pdf = path("arabic.pdf");
    json para;
    for (const json& p : paragraphs(pdf))
        if (p["text"].get<std::string>().find(kProject) != std::string::npos) para = p;
    ASSERT_FALSE(para.is_null());
    ASSERT_TRUE(para["rtl"].get<bool>());
    std::string text = para["text"];
    text.replace(text.find(kYearly), kYearly.size(), kNew);
    std::string dst =
        enginetest::editTo(*engine, wire::cmd::textEdit,
                           {{"page", 0}, {"para", {{"text", para["text"]}, {"bbox", para["bbox"]}}}, {"text", text}},
                           pdf, path("edited.pdf"));
    std::vector<std::string> words = wordsOf(popplerText(dst));
    for (const std::string& w : {kReport, kProject, kNew, kFinal, kTeam})
        EXPECT_EQ(std::count(words.begin(), words.end(), w), 1) << w;
    EXPECT_EQ(std::count(words.begin(), words.end(), kYearly), 0);
}

// LibreOffice's own output: a presentation draws the spaces of an Arabic paragraph apart from its
// letters, which stand apart by pen moves only.
TEST_F(WordGapsTest, LibreOfficeArabicKeepsPopplersWords) {
    if (!sofficeFound()) GTEST_SKIP() << "LibreOffice is not installed";
    const std::string paragraph = kReport + " " + kProject + " " + kYearly + " " + kFinal + " " + kTeam;
    std::string source = path("slides.fodp");
    fixtures::writeFile(source, presentation(paragraph));
    int status = 0;
    fixtures::runCommand("cd " + fixtures::shellQuote(dir) + " && soffice -env:UserInstallation=file://" + dir +
                             "/profile --headless --convert-to pdf slides.fodp >/dev/null 2>&1",
                         &status);
    std::string pdf = path("slides.pdf");
    ASSERT_TRUE(fixtures::fileExists(pdf)) << "LibreOffice made no PDF, status " << status;
    std::vector<std::string> poppler = wordsOf(popplerText(pdf));
    ASSERT_EQ(poppler, wordsOf(paragraph));
    EXPECT_EQ(wordsOf(paragraphText(pdf)), poppler);
    EXPECT_EQ(wordsOf(exportedText(pdf)), poppler);
    EXPECT_EQ(wordsOf(wordText(pdf)), poppler);
    std::string cells = sheetCells(pdf);
    EXPECT_EQ(wordsOf(std::regex_replace(cells, std::regex("<[^>]*>"), " ")), poppler);
}

}  // namespace
