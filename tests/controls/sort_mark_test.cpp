/*
 * Checks where a column heading's sort triangle is drawn and how much room remains for the heading
 * text. The cases use o, which the expected values show to be a quarter of the heading's height,
 * rounded down.
 */
#include "controls/sort_mark.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(SortMarkTest, TriangleLinesFollowTheHeadingsRightAndBottom) {
    const struct {
        HeadingRect rect;
        bool ascending;
        std::vector<MarkLine> expected;
    } cases[] = {
        // 100 x 20 at the left: o = 5, r = 100, b = 20
        {{0, 0, 100, 20},
         true,
         {{true, 90, 5, 95, 14}, {true, 95, 14, 83, 14}, {false, 84, 14, 90, 4}}},
        {{0, 0, 100, 20},
         false,
         {{true, 94, 5, 89, 15}, {false, 88, 15, 84, 5}, {false, 84, 5, 94, 5}}},
        // the second heading, 100 x 24: o = 6, r = 220, b = 24
        {{120, 0, 220, 24},
         true,
         {{true, 208, 6, 214, 17}, {true, 214, 17, 200, 17}, {false, 201, 17, 208, 5}}},
        {{120, 0, 220, 24},
         false,
         {{true, 213, 6, 207, 18}, {false, 206, 18, 201, 6}, {false, 201, 6, 213, 6}}},
        // 23 pixels high: o = 5 (rounded down)
        {{0, 0, 50, 23},
         true,
         {{true, 40, 5, 45, 17}, {true, 45, 17, 33, 17}, {false, 34, 17, 40, 4}}},
    };
    for (const auto& c : cases) {
        // Whole vectors are compared, so the order of the lines and each line's flag must match
        // too. In the ascending 100 x 20 case the apex is at (r - 2o, o - 1) = (90, 4), and the
        // base lies on y = b - o - 1 = 14.
        EXPECT_EQ(SortMarkLines(c.rect, c.ascending), c.expected)
            << c.rect.left << "," << c.rect.bottom << (c.ascending ? " up" : " down");
    }
}

TEST(SortMarkTest, TextMakesRoomForThePressAndTheMark) {
    const struct {
        HeadingRect rect;
        bool pressed;
        bool sortColumn;
        HeadingRect expected;
    } cases[] = {
        {{0, 0, 100, 20}, false, false, {5, 0, 95, 20}},
        {{0, 0, 100, 20}, false, true, {5, 0, 80, 20}},
        {{0, 0, 100, 20}, true, false, {6, 2, 96, 20}},
        {{0, 0, 100, 20}, true, true, {6, 2, 81, 20}},
        {{120, 0, 220, 24}, false, true, {126, 0, 196, 24}},
        // too narrow for any text beside the mark: left >= right
        {{0, 0, 20, 20}, false, true, {5, 0, 0, 20}},
    };
    for (const auto& c : cases) {
        // An unpressed heading's text is inset by o on both sides. The sort column gives up a
        // further 3o on the right, so 95 becomes 80. A press shifts the rectangle 1 right and 2
        // down.
        EXPECT_EQ(HeadingTextRect(c.rect, c.pressed, c.sortColumn), c.expected)
            << c.rect.left << "," << c.rect.right << " pressed " << c.pressed << " sort "
            << c.sortColumn;
    }
}

}  // namespace
}  // namespace tv
