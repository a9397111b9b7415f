/*
 * Checks colour conversion (hex text and component arrays to RGB and back to hex) and string
 * conversion between UTF-8 and PDF text strings, including input that must be refused or replaced.
 */
#include <gtest/gtest.h>

#include "pdfcore/color.h"
#include "pdfcore/strings.h"

using namespace pdfcore;

TEST(Color, ParsesAndPrintsHex) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"#ff0000", "#FF0000"}, {"00ff7f", "#00FF7F"}, {"#AbCdEf", "#ABCDEF"}};
    for (const auto& c : cases) {
        auto rgb = parseHex(c.in);
        // Fatal on failure, because the next line dereferences the result.
        ASSERT_TRUE(rgb) << c.in;
        EXPECT_EQ(toHex(*rgb), c.out);
    }
    for (const char* bad : {"", "#", "#12345", "#1234567", "#GG0000", "red"}) EXPECT_FALSE(parseHex(bad)) << bad;
}

TEST(Color, ComponentsOfGrayRgbCmyk) {
    const float gray[] = {0.5f}, cmyk[] = {0, 1, 1, 0}, lab[] = {1, 2};
    // 0.5 * 255 = 127.5, which rounds up to 128, or 0x80. The CMYK case has full magenta and
    // yellow without cyan or black, which is red.
    EXPECT_EQ(toHex(*fromComponents(gray, 1)), "#808080");
    EXPECT_EQ(toHex(*fromComponents(cmyk, 4)), "#FF0000");
    // Two components match none of gray (1), RGB (3) or CMYK (4).
    EXPECT_FALSE(fromComponents(lab, 2));
}

TEST(Strings, TextStringRoundTrips) {
    const char* texts[] = {"Report", "Caf\xC3\xA9 \xE2\x80\x94 \xE2\x82\xAC",
                           "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xF0\x9F\x98\x80 emoji", "",
                           // "þÿ…" and "ï»¿…" fit PDFDocEncoding but would read back as byte-order marks.
                           "\xC3\xBE\xC3\xBF tail", "\xC3\xAF\xC2\xBB\xC2\xBF tail"};
    for (const char* t : texts) EXPECT_EQ(textStringToUtf8(utf8ToTextString(t)), t);
    // Latin text stays in PDFDocEncoding; Arabic needs UTF-16 with a byte-order mark.
    EXPECT_EQ(utf8ToTextString("Report"), "Report");
    EXPECT_EQ(utf8ToTextString("\xD9\x85").substr(0, 2), "\xFE\xFF");
}

TEST(Strings, InvalidUtf8BecomesReplacementCharacter) {
    // The literals are split because a hex escape takes every hex digit after it: "\xFFb" would be
    // read as one escape.
    EXPECT_EQ(sanitizeUtf8("a\xFF"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    // Each of the two bytes gets its own U+FFFD.
    EXPECT_EQ(sanitizeUtf8("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong form
}
