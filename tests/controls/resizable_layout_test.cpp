/*
 * Tests the dialog-unit conversions and ResizableLayout, which places a control by anchors given
 * as percentages of the dialog's size. With one anchor the control keeps its size and its distance
 * from that point. With two anchors each edge moves with its own percentage.
 */
#include "controls/resizable_layout.h"

#include <gtest/gtest.h>

#include "controls/dialog_units.h"

namespace tv {
namespace {

TEST(DialogUnitsTest, ConvertWithTheFontsBaseUnitsAndRoundHalfAway) {
    // "A..Za..z" 312 pixels wide: average 6; height 12, as 9-point SimSun at 96 dpi.
    const DialogBaseUnits base = BaseUnitsFromLetters(312, 12);
    EXPECT_EQ(base.x, 6);
    EXPECT_EQ(base.y, 12);
    // The expected values follow x * base.x / 4 and y * base.y / 8, as in 265 * 6 / 4 and 113 * 12
    // / 8, with halves rounded up.
    EXPECT_EQ(DialogUnitsToPixelsX(265, base), 398);  // 397.5
    EXPECT_EQ(DialogUnitsToPixelsY(113, base), 170);  // 169.5
    EXPECT_EQ(DialogUnitsToPixelsY(99, base), 149);   // 148.5
    EXPECT_EQ(BaseUnitsFromLetters(338, 13).x, 7);    // 13 per letter pair -> (13 + 1) / 2
    // -7.5 rounds away from zero to -8, and a zero divisor gives -1.
    EXPECT_EQ(MulDiv(-5, 3, 2), -8);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST(ResizableLayoutTest, SingleAnchorKeepsSizeAndCornerDistance) {
    ResizableLayout layout;
    layout.AddAnchor(1, {10, 150, 40, 12}, 400, 170, kBottomLeft);
    layout.AddAnchor(2, {300, 150, 60, 12}, 400, 170, kBottomRight);
    // The control starts 20 pixels above the bottom of 170, so in a 300-high dialog it starts at
    // 280. The right one stays 100 from the right edge: 600 - 100.
    EXPECT_EQ(layout.Place(1, 600, 300), (LayoutRect{10, 280, 40, 12}));
    EXPECT_EQ(layout.Place(2, 600, 300), (LayoutRect{500, 280, 60, 12}));
    EXPECT_FALSE(layout.Place(3, 600, 300).has_value());
}

TEST(ResizableLayoutTest, TwoAnchorsStretchByTheirPercentages) {
    ResizableLayout layout;
    // A list filling the dialog with 7-pixel margins, and a half-width pane.
    layout.AddAnchor(1, {7, 7, 386, 286}, 400, 300, kTopLeft, kBottomRight);
    layout.AddAnchor(2, {0, 0, 200, 100}, 400, 300, kTopLeft, AnchorPoint{50, 0});
    // Both sides grow by 100, so the list grows by 100 each way. The pane's right edge, anchored
    // at 50%, moves by half of that, to 250.
    EXPECT_EQ(layout.Place(1, 500, 400), (LayoutRect{7, 7, 486, 386}));
    EXPECT_EQ(layout.Place(2, 500, 400), (LayoutRect{0, 0, 250, 100}));
}

}  // namespace
}  // namespace tv
