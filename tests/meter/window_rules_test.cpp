#include "meter/window_rules.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(WindowRulesTest, TranslucencyIsClampedToAByte) {
    for (auto [in, out] : {std::pair{255, 255}, {0, 0}, {300, 255}, {-5, 0}, {200, 200}}) {
        EXPECT_EQ(ClampTranslucency(in), out) << in;
    }
}

TEST(WindowRulesTest, CornerPutsTheOuterFrameOnTheWorkAreaEdges) {
    // A 1920x1080 screen with a 40-pixel panel at the bottom.
    const CornerPlacement at = WorkAreaCorner(1920, 1040, 410, 205);
    EXPECT_EQ(at.left, 1510);
    EXPECT_EQ(at.top, 835);
}

TEST(WindowRulesTest, MenuItemsUseTheTableKeysNotTheResourceTexts) {
    EXPECT_EQ(MenuItemKey(ID_TRAY_SHOW_MAIN_WINDOW), L"Show main Window");
    EXPECT_EQ(MenuItemKey(ID_TRAY_SHOW_PROCESS), L"Show proccess infomation");
    EXPECT_EQ(MenuItemKey(ID_POPUP_SHOW_PROCESS), L"Show proccess infomation");
    EXPECT_EQ(MenuItemKey(ID_TRAY_SHOW_SOCKETS), L"Show sockets");
    EXPECT_EQ(MenuItemKey(ID_POPUP_SHOW_SOCKETS), L"Show sockets");
    EXPECT_EQ(MenuItemKey(ID_TRAY_EXIT), L"Exit");
    EXPECT_EQ(MenuItemKey(ID_POPUP_EXIT), L"Exit");
    EXPECT_EQ(MenuItemKey(32777), L"");
}

}  // namespace
}  // namespace tv
