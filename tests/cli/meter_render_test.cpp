// The terminal's JSON says how the totals are counted and how per-executable
// traffic finds its programs.
#include "cli/meter_render.h"

#include <gtest/gtest.h>

#include <string>

namespace tv::cli {
namespace {

TEST(MeterRenderTest, TheJsonSaysWhereTheOwnersComeFromAndWhyNotFromTheKernel) {
    struct Case {
        Attribution way;
        const wchar_t* reason;
        bool processes;
        const char* expected;  // the tick's end
    };
    const Case cases[] = {
        {Attribution::kKernel, L"", true, R"("attribution":"kernel"})"},
        {Attribution::kTables, L"the \"loader\" is missing", true,
         R"("attribution":"tables","attribution_reason":"the \"loader\" is missing"})"},
        {Attribution::kKernel, L"", false, R"("ipv6_addresses":[],"capture":"pcap"})"},
    };
    for (const Case& c : cases) {
        MeterSnapshot s;
        s.processesAccounted = true;
        s.attribution = c.way;
        s.attributionReason = c.reason;
        std::string json = TickJson(s, c.processes);
        ASSERT_EQ(json.back(), '\n');
        json.pop_back();
        const std::string end = c.expected;
        ASSERT_GE(json.size(), end.size());
        EXPECT_EQ(json.substr(json.size() - end.size()), end) << json;
    }
}

// Which way the totals are counted, and why not in the kernel (only then).
TEST(MeterRenderTest, TheJsonSaysHowTheTotalsAreCounted) {
    struct Case {
        CaptureWay way;
        const wchar_t* reason;
        const char* expected;  // the tick's end
    };
    const Case cases[] = {
        {CaptureWay::kKernel, L"", R"("capture":"kernel"})"},
        {CaptureWay::kPcap, L"the \"loader\" is missing",
         R"("capture":"pcap","capture_reason":"the \"loader\" is missing"})"},
        {CaptureWay::kPcap, L"", R"("capture":"pcap"})"},
    };
    for (const Case& c : cases) {
        MeterSnapshot s;
        s.captureWay = c.way;
        s.captureReason = c.reason;
        std::string json = TickJson(s, false);
        json.pop_back();
        const std::string end = c.expected;
        ASSERT_GE(json.size(), end.size());
        EXPECT_EQ(json.substr(json.size() - end.size()), end) << json;
    }
}

}  // namespace
}  // namespace tv::cli
