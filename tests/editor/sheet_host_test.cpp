// The sheet host: a window-modal dialog of a fixed size on a window, with only a close button,
// closed through its caller.
#include "base/sheet_host.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include "test_util.h"

using orvik::SheetHost;

namespace {

// Presents sheets on a shown main window and checks their window flags, size, closing and lookup
// by window. Each test gets a fresh window from the fixture. Sheets are held through QPointer
// because ending one leads to its deletion, which may come only once events are processed; the
// tests that check deletion therefore wait for the pointer to turn null.
struct SheetHostTest : ::testing::Test {
    void SetUp() override {
        window.resize(900, 700);
        window.show();
    }
    QMainWindow window;
};

TEST_F(SheetHostTest, ShowsAWindowModalSheetOfTheGivenSizeWithATitleAndOnlyACloseButton) {
    QPointer<QDialog> sheet = SheetHost::present(new QLabel(QStringLiteral("Panel")), &window, QSize(440, 330),
                                                 QStringLiteral("Recognise Text"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(440, 330));
    // Equal minimum and maximum sizes are what keep the user from resizing the sheet.
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Recognise Text"));
    const Qt::WindowFlags flags = sheet->windowFlags();
    // The window type spans several bits, so it is masked out and compared whole; testing for the
    // dialog bits alone would also match other types that contain them.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & (Qt::WindowTitleHint | Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(SheetHost::currentSheet(&window), sheet);
    SheetHost::end(sheet);
    // The pointer is tested first because the sheet may be either hidden or already deleted at
    // this point.
    EXPECT_FALSE(sheet && sheet->isVisible());
    EXPECT_EQ(SheetHost::currentSheet(&window), nullptr);
    EXPECT_TRUE(edtest::waitUntil([&] { return sheet.isNull(); }));
}

TEST_F(SheetHostTest, GrowsToWhatItsPanelNeeds) {
    auto* panel = new QLabel;
    // Larger than the requested 440 x 330 in both directions, so the sheet passes only if the
    // panel's minimum wins over the requested size.
    panel->setMinimumSize(600, 380);
    QPointer<QDialog> sheet = SheetHost::present(panel, &window, QSize(440, 330), QStringLiteral("Big"));
    EXPECT_GE(sheet->width(), 600);
    EXPECT_GE(sheet->height(), 380);
    SheetHost::end(sheet);
}

// Escape, the close button and the window system's close run the caller's close step, which decides whether the
// sheet ends; without a close step they end it.
TEST_F(SheetHostTest, EscapeAndWindowCloseGoThroughTheCallersCloseStep) {
    int asked = 0;
    bool agree = false;
    // Declared before the call because the close step captures it by reference and reads it only
    // when a close is requested, after the assignment.
    QPointer<QDialog> sheet;
    sheet =
        SheetHost::present(new QLabel(QStringLiteral("Panel")), &window, QSize(300, 200), QStringLiteral("Sheet"), [&] {
            ++asked;
            if (agree) SheetHost::end(sheet);
        });
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(sheet->isVisible());
    // The step still declines here, so the count rises to 2 and the sheet stays open.
    sheet->close();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(sheet->isVisible());
    agree = true;
    sheet->close();
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(edtest::waitUntil([&] { return sheet.isNull(); }));

    QPointer<QDialog> plain = SheetHost::present(new QLabel, &window, QSize(300, 200), QStringLiteral("Plain"));
    QTest::keyClick(plain, Qt::Key_Escape);
    EXPECT_TRUE(edtest::waitUntil([&] { return plain.isNull(); }));
}

TEST_F(SheetHostTest, TheLatestVisibleSheetIsTheWindowsSheet) {
    QMainWindow other;
    other.show();
    QPointer<QDialog> first = SheetHost::present(new QLabel, &window, QSize(300, 200), QStringLiteral("First"));
    QPointer<QDialog> second = SheetHost::present(new QLabel, &window, QSize(300, 200), QStringLiteral("Second"));
    EXPECT_EQ(SheetHost::currentSheet(&window), second);
    EXPECT_EQ(SheetHost::currentSheet(&other), nullptr);
    SheetHost::end(second);
    // Ending the newer sheet makes the older one current again, so the lookup follows the sheets
    // still showing, not just the last one presented.
    EXPECT_EQ(SheetHost::currentSheet(&window), first);
    SheetHost::end(first);
    EXPECT_EQ(SheetHost::currentSheet(nullptr), nullptr);
}

}  // namespace
