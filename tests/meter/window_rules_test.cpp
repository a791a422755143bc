/*
 * Checks the window rules: where the tray menu opens, the line naming the monitored interface and
 * address, and which table key each menu command uses.
 */
#include "meter/window_rules.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// The tray menu opens with its right edge at the cursor, turned to whatever
// side keeps it on the screen (a 1280x800 screen, a 200x150 menu).
TEST(WindowRulesTest, TrayMenuOpensRightAlignedAtTheCursorAndStaysOnTheScreen) {
    struct Case {
        const char* where;
        int x, y;
        int left, top;
    };
    const Case cases[] = {
        {"middle", 640, 400, 440, 400},           {"bottom-right tray", 1270, 790, 1070, 640},
        {"top-right tray", 1270, 5, 1070, 5},     {"left edge", 50, 400, 50, 400},
        {"bottom-left corner", 10, 799, 10, 649},
    };
    for (const Case& c : cases) {
        // Arguments are cursor x and y, menu width and height, then screen left, top, right and
        // bottom. At the bottom-right tray, 790+150 would pass 800, so the menu opens above at
        // 790−150 = 640. At x 50, 50−200 would go negative, so the menu opens rightward from the
        // cursor.
        const MenuPlacement at = RightAlignedMenu(c.x, c.y, 200, 150, 0, 0, 1280, 800);
        EXPECT_EQ(at.left, c.left) << c.where;
        EXPECT_EQ(at.top, c.top) << c.where;
    }
}

TEST(WindowRulesTest, MonitoringTextIsTheTerminalsLineAndEmptyBeforeSetUp) {
    EXPECT_EQ(MonitoringText("eth0", L"192.0.2.7", L"255.255.255.0"),
              L"Monitoring interface eth0, address 192.0.2.7, mask 255.255.255.0");
    // Before an interface, address and mask are known, the text is empty rather than a line with
    // blanks.
    EXPECT_EQ(MonitoringText("", L"", L""), L"");
}

TEST(WindowRulesTest, MenuItemsUseTheTableKeysNotTheResourceTexts) {
    // Tray and popup ids for one command share a key, and an id outside the table gives an empty
    // key.
    EXPECT_EQ(MenuItemKey(ID_TRAY_SHOW_MAIN_WINDOW), L"Show main Window");
    EXPECT_EQ(MenuItemKey(ID_TRAY_SHOW_PROCESS), L"Show proccess infomation");
    EXPECT_EQ(MenuItemKey(ID_POPUP_SHOW_PROCESS), L"Show proccess infomation");
    EXPECT_EQ(MenuItemKey(ID_TRAY_SHOW_SOCKETS), L"Show sockets");
    EXPECT_EQ(MenuItemKey(ID_POPUP_SHOW_SOCKETS), L"Show sockets");
    EXPECT_EQ(MenuItemKey(ID_TRAY_SHOW_HISTORY), L"Usage history");
    EXPECT_EQ(MenuItemKey(ID_POPUP_SHOW_HISTORY), L"Usage history");
    EXPECT_EQ(MenuItemKey(ID_TRAY_EXIT), L"Exit");
    EXPECT_EQ(MenuItemKey(ID_POPUP_EXIT), L"Exit");
    EXPECT_EQ(MenuItemKey(32777), L"");
}

}  // namespace
}  // namespace tv
