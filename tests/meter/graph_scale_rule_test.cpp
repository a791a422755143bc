#include "meter/graph_scale_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace tv {
namespace {

TEST(GraphScaleRule, AQuietLineKeepsTheFirstScaleThenFallsToItsFloor) {
    GraphScaleRule rule;
    const GraphScale first = rule.Next(0, 0);
    EXPECT_EQ(first.scale, 10);
    EXPECT_EQ(first.label, L"10B/S");
    EXPECT_EQ(rule.StoredScale(), 0);  // the graph's peak
    EXPECT_EQ(rule.Next(0, 0).scale, 10);
    // Either direction raises the scale at once.
    EXPECT_EQ(rule.Next(1500, 300).label, L"2KB/S");
    EXPECT_EQ(rule.Next(0, 4500).label, L"5KB/S");
}

TEST(GraphScaleRule, ABurstHoldsTheScaleUntilItScrollsOutOfTheGraph) {
    // The graph holds capacity - 1 samples per series and gains two per tick
    // (each append pads the other series), so a burst stays for about half
    // the capacity in ticks: 202 samples at 400 pixels, 52 at 100.
    struct Case {
        int width;
        int quietTicksAtTheBurstScale;
    };
    for (const Case c : {Case{400, 101}, Case{100, 26}}) {
        SCOPED_TRACE(c.width);
        GraphScaleRule rule(c.width);
        rule.Next(0, 0);
        EXPECT_EQ(rule.Next(80000, 0).label, L"100KB/S");
        int held = 0;
        while (rule.Next(0, 0).label == L"100KB/S") {
            ++held;
            ASSERT_LT(held, 1000);
        }
        EXPECT_EQ(held, c.quietTicksAtTheBurstScale);
        EXPECT_EQ(rule.Next(0, 0).label, L"10B/S");
    }
}

TEST(GraphScaleRule, AfterTheBurstTheLargestSampleStillHeldSetsTheScale) {
    GraphScaleRule rule(100);  // about 25 ticks of samples
    rule.Next(80000, 0);
    for (int tick = 0; tick < 12; ++tick) {
        rule.Next(0, 0);
    }
    rule.Next(0, 900);
    int ticks = 0;
    std::wstring label = L"100KB/S";
    while (label == L"100KB/S" && ++ticks < 100) {
        label = rule.Next(0, 0).label;
    }
    // The burst scrolls out after 26 ticks, as above; 900 is still in the graph.
    EXPECT_EQ(ticks, 26 - 12 - 1 + 1);
    EXPECT_EQ(label, L"1KB/S");
}

TEST(GraphScaleRule, ANarrowerGraphForgetsWhatNoLongerFits) {
    GraphScaleRule rule(400);
    rule.Next(80000, 0);
    for (int tick = 0; tick < 40; ++tick) {
        rule.Next(0, 0);
    }
    EXPECT_EQ(rule.StoredScale(), 80000);
    rule.SetGraphWidth(40);  // 22 samples: the burst is 80 samples back
    rule.Next(0, 0);
    EXPECT_EQ(rule.StoredScale(), 0);
}

}  // namespace
}  // namespace tv
