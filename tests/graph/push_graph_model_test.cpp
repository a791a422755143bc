/*
 * These tests drive PushGraphModel, the widget-free part of a scrolling graph. Series are added by
 * id, and samples are appended and clamped into a range. PrepareSeries then trims and pads the
 * stored samples to a capacity taken from the pixel width, and static helpers turn values into
 * pixel points, bars, edge colours and grid lines. A separate miniature copy keeps the newest
 * sixteen raw samples for a 16x16 drawing with its own scale. MeterLikeModel builds the shared
 * two-series fixture.
 */
#include "graph/push_graph_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace tv {
namespace {

using Samples = std::vector<std::int32_t>;

PushGraphModel MeterLikeModel() {
    PushGraphModel model;
    model.AddSeries(0, Rgb(0, 255, 0));
    model.AddSeries(1, Rgb(255, 0, 0));
    // A spacing of 2 is what gives a 400-pixel graph its capacity of 202 in the tests below.
    model.SetSampleSpacing(2);
    model.SetRange(0, 1000);
    return model;
}

TEST(PushGraphModelTest, ValuesOutsideTheRangeAreStoredClamped) {
    PushGraphModel model;
    model.AddSeries(7, Rgb(0, 255, 0));
    ASSERT_TRUE(model.SetRange(100, 200));
    EXPECT_TRUE(model.AppendSample(150, 7));
    EXPECT_TRUE(model.AppendSample(5000, 7));
    EXPECT_TRUE(model.AppendSample(-5, 7));
    // Samples are stored relative to the minimum and clamped to 0..span: 150 becomes 50, 5000
    // becomes 100 and -5 becomes 0.
    EXPECT_EQ(model.Series()[0].samples, (Samples{50, 100, 0}));
    EXPECT_EQ(model.MiniatureSeries()[0].samples, (Samples{50, 100, 0}));
    // Clamped to the maximum: the top edge; to the minimum: the bottom edge.
    EXPECT_EQ(PushGraphModel::ValueY(100, 150, model.RangeSpan()), 0);
    // With a span of 100 on a height of 150: 150 - 150 * 0 / 100 = 150.
    EXPECT_EQ(PushGraphModel::ValueY(0, 150, model.RangeSpan()), 150);
    // Appending to an id that no series has is refused.
    EXPECT_FALSE(model.AppendSample(1, 8));
}

TEST(PushGraphModelTest, EmptyRangeIsRefusedAndTheOldOneStays) {
    PushGraphModel model;
    EXPECT_FALSE(model.SetRange(10, 10));
    EXPECT_FALSE(model.SetRange(10, 5));
    // The default span of 100 survives both refused calls.
    EXPECT_EQ(model.RangeSpan(), 100);
}

TEST(PushGraphModelTest, VerticalPositionsUseSixtyFourBitProducts) {
    struct Case {
        std::int64_t value, span;
        int height, y;
    };
    // 40000000 * 150 is 6e9, beyond 32 bits. The last case gives 10 - 10 * 1 / 3 = 10 - 3 = 7
    // under integer division.
    for (const Case& c :
         {Case{500, 1000, 150, 75}, Case{1000, 1000, 150, 0}, Case{40000000, 50000000, 150, 30},
          Case{0, 50000000, 150, 150}, Case{2147483647, 2147483647, 1000, 0}, Case{1, 3, 10, 7}}) {
        EXPECT_EQ(PushGraphModel::ValueY(c.value, c.height, c.span), c.y)
            << c.value << " of " << c.span << " on " << c.height;
    }
}

TEST(PushGraphModelTest, CapacityFollowsWidthAndSpacing) {
    // The width is rounded up to whole spacings, plus two: 400 / 2 + 2 = 202, while 401 gives 201
    // + 2 = 203.
    EXPECT_EQ(PushGraphModel::CapacityFor(400, 2), 202);
    EXPECT_EQ(PushGraphModel::CapacityFor(401, 2), 203);
    EXPECT_EQ(PushGraphModel::CapacityFor(0, 2), 2);
    // A negative width still yields a capacity of at least one.
    EXPECT_EQ(PushGraphModel::CapacityFor(-10, 1), 1);
}

TEST(PushGraphModelTest, WideGraphKeepsCapacityMinusOneAndDrawsOldestBeyondTheEdge) {
    PushGraphModel model = MeterLikeModel();
    for (int i = 0; i < 300; ++i) {
        model.AppendSample(i, 0);
        model.AppendSample(i, 1);
    }
    model.PrepareSeries(400);
    EXPECT_EQ(model.Capacity(), 202);
    const auto& line = model.Series()[0];
    // 201 of the 300 samples stay, one less than the capacity, so the oldest kept is 300 - 201 =
    // 99.
    ASSERT_EQ(line.samples.size(), 201u);
    EXPECT_EQ(line.samples.front(), 99);  // the oldest were dropped
    EXPECT_EQ(line.samples.back(), 299);

    const auto points = model.PolylinePoints(line, 400, 150);
    ASSERT_EQ(points.size(), 202u);
    // 201 samples at spacing 2 cover 402 pixels ending at x = 398, so the oldest sits at -2, and
    // an extra first point at the bottom edge shares its x.
    EXPECT_EQ(points.front(), (GraphPoint{400 - 402, 150}));  // rises from the bottom edge
    EXPECT_EQ(points[1].x, 400 - 402);                        // oldest sample
    EXPECT_EQ(points.back().x, 400 - 2);                      // newest sample
    EXPECT_EQ(points.back().y, PushGraphModel::ValueY(299, 150, 1000));

    // A narrower graph recomputes its capacity once it is reset and trims again.
    model.ResetCapacity();
    model.PrepareSeries(100);
    // 100 / 2 + 2 = 52, which keeps 51 samples.
    EXPECT_EQ(model.Capacity(), 52);
    EXPECT_EQ(model.Series()[1].samples.size(), 51u);
    // Preparing again changes nothing.
    const Samples before = model.Series()[1].samples;
    model.PrepareSeries(100);
    EXPECT_EQ(model.Series()[1].samples, before);
}

TEST(PushGraphModelTest, TwoAppendsPerTickPadEachOther) {
    // The widget prepares the series after every append, as its paint does.
    PushGraphModel model = MeterLikeModel();
    auto tick = [&model](int down, int up) {
        model.AppendSample(down, 0);
        model.PrepareSeries(400);
        model.AppendSample(up, 1);
        model.PrepareSeries(400);
    };
    tick(300, 40);
    // Appending 300 to series 0 pads series 1 with a zero. Appending 40 to series 1 then pads
    // series 0 by repeating its last value.
    EXPECT_EQ(model.Series()[0].samples, (Samples{300, 300}));
    EXPECT_EQ(model.Series()[1].samples, (Samples{0, 40}));
    tick(500, 60);
    EXPECT_EQ(model.Series()[0].samples, (Samples{300, 300, 500, 500}));
    // Series 1 gains a copy of 40 while 500 goes into series 0, and series 0 repeats 500 while 60
    // goes into series 1.
    EXPECT_EQ(model.Series()[1].samples, (Samples{0, 40, 40, 60}));
    // The miniature copies are neither padded nor given a zero.
    EXPECT_EQ(model.MiniatureSeries()[0].samples, (Samples{300, 500}));
    EXPECT_EQ(model.MiniatureSeries()[1].samples, (Samples{40, 60}));
}

TEST(PushGraphModelTest, LateSeriesIsPaddedWithZeroThenCopies) {
    PushGraphModel model = MeterLikeModel();
    model.AppendSample(7, 0);
    model.AppendSample(8, 0);
    model.AppendSample(9, 0);
    model.AddSeries(2, Rgb(0, 0, 255));
    model.PrepareSeries(400);
    // A series added late, and one left behind, are filled with zeros up to the longest length, 3.
    EXPECT_EQ(model.Series()[1].samples, (Samples{0, 0, 0}));
    EXPECT_EQ(model.Series()[2].samples, (Samples{0, 0, 0}));
    // Nothing appended yet: nothing is padded.
    PushGraphModel empty = MeterLikeModel();
    empty.PrepareSeries(400);
    EXPECT_TRUE(empty.Series()[0].samples.empty());
}

TEST(PushGraphModelTest, SeriesAreFoundFromTheNewest) {
    PushGraphModel model;
    model.AddSeries(0, Rgb(1, 1, 1));
    model.AddSeries(0, Rgb(2, 2, 2));
    model.AppendSample(42, 0);
    EXPECT_TRUE(model.Series()[0].samples.empty());
    // With duplicate ids, appends go to the series added last.
    EXPECT_EQ(model.Series()[1].samples, (Samples{42}));
    EXPECT_TRUE(model.SetSeriesBars(0, true));
    EXPECT_FALSE(model.Series()[0].bars);
    EXPECT_TRUE(model.Series()[1].bars);
    // Only the main series gets the bar flag, not its miniature copy.
    EXPECT_FALSE(model.MiniatureSeries()[1].bars);
    EXPECT_FALSE(model.SetSeriesBars(9, true));
}

TEST(PushGraphModelTest, PeakLooksAtIdsBelowTheSeriesCountAndAtHeldSamplesOnly) {
    PushGraphModel model = MeterLikeModel();
    model.AddSeries(5, Rgb(0, 0, 255));  // ids 0, 1, 5: only 0..2 are looked at
    EXPECT_EQ(model.PeakSample(), 0);
    // Id 5 lies outside 0..2, so its 900 never counts toward the peak.
    model.AppendSample(900, 5);
    model.AppendSample(80, 1);
    EXPECT_EQ(model.PeakSample(), 80);
    // The burst scrolls out of a 4-pixel graph (capacity 4, three samples kept).
    for (int i = 0; i < 3; ++i) {
        model.AppendSample(3, 0);
        model.AppendSample(3, 1);
    }
    model.PrepareSeries(4);
    // CapacityFor(4, 2) = 4 keeps three samples per series, so the 80 is trimmed away.
    EXPECT_EQ(model.Capacity(), 4);
    EXPECT_EQ(model.PeakSample(), 3);
}

TEST(PushGraphModelTest, MiniatureKeepsSixteenSamplesAndScalesToAtLeastTen) {
    PushGraphModel model = MeterLikeModel();
    // With no samples, there is nothing to prepare.
    EXPECT_FALSE(model.PrepareMiniature());
    model.AppendSample(4, 0);
    ASSERT_TRUE(model.PrepareMiniature());
    // The miniature scale never drops below 10, even for a lone 4.
    EXPECT_EQ(model.MiniatureMaximum(), 10);
    // One sample only: the line starts at the bottom-left corner.
    EXPECT_EQ(model.MiniaturePolyline(model.MiniatureSeries()[0]),
              (std::vector<GraphPoint>{{0, 16}, {0, 16 - 16 * 4 / 10}}));

    for (int i = 0; i < 20; ++i) {
        model.AppendSample(i == 19 ? 50 : 5, 0);
        model.AppendSample(2, 1);
    }
    ASSERT_TRUE(model.PrepareMiniature());
    EXPECT_EQ(model.MiniatureSeries()[0].samples.size(), 16u);
    EXPECT_EQ(model.MiniatureSeries()[1].samples.size(), 16u);
    EXPECT_EQ(model.MiniatureMaximum(), 50);
    const auto points = model.MiniaturePolyline(model.MiniatureSeries()[0]);
    ASSERT_EQ(points.size(), 17u);
    // 17 points are a bottom-left start plus one per sample. With integer division, 16 * 5 / 50 =
    // 1, so the first sample lies at y = 15.
    EXPECT_EQ(points.front(), (GraphPoint{0, 16 - 16 * 5 / 50}));
    EXPECT_EQ(points.back(), (GraphPoint{15, 0}));  // the largest sample touches the top row
}

TEST(PushGraphModelTest, BarGeometryAndEdgeColours) {
    PushGraphModel model = MeterLikeModel();
    model.AppendSample(500, 0);
    model.AppendSample(1000, 0);
    EXPECT_EQ(model.BarRects(model.Series()[0], 0, 150),
              (std::vector<GraphRect>{{1, 75, 2, 150}, {3, 0, 4, 150}}));
    ASSERT_TRUE(model.PrepareMiniature());
    EXPECT_EQ(model.MiniatureBarRects(model.MiniatureSeries()[0]),
              (std::vector<GraphRect>{{1, 8, 2, 16}, {2, 0, 3, 16}}));

    // LightEdge adds 40 to each channel with a cap at 255, and DarkEdge subtracts 40 with a floor
    // at 0: 255 becomes 215, 41 becomes 1 and 39 becomes 0.
    EXPECT_EQ(PushGraphModel::LightEdge(Rgb(0, 255, 0)), Rgb(0, 255, 0));
    EXPECT_EQ(PushGraphModel::DarkEdge(Rgb(0, 255, 0)), Rgb(0, 215, 0));
    EXPECT_EQ(PushGraphModel::LightEdge(Rgb(20, 230, 100)), Rgb(60, 255, 140));
    EXPECT_EQ(PushGraphModel::DarkEdge(Rgb(20, 230, 100)), Rgb(0, 190, 60));
    EXPECT_EQ(PushGraphModel::DarkEdge(Rgb(39, 0, 41)), Rgb(0, 0, 1));
}

TEST(PushGraphModelTest, GridIsAnchoredAtTheBottom) {
    const auto rows = PushGraphModel::GridRows(150, 10);
    ASSERT_EQ(rows.size(), 15u);
    // Rows step up by the spacing from the bottom pixel row 149 to 9, which makes 15 lines.
    EXPECT_EQ(rows.front(), 149);
    EXPECT_EQ(rows.back(), 9);
    EXPECT_EQ(PushGraphModel::GridRows(21, 10), (std::vector<int>{20, 10, 0}));
    // Columns start at the given offset and stop before the width.
    EXPECT_EQ(PushGraphModel::GridColumns(0, 25, 10), (std::vector<int>{0, 10, 20}));
}

}  // namespace
}  // namespace tv
