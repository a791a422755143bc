// The meter window publishes each tick's figures to the metrics endpoint the
// program opened, and shows once why one could not open while it measures on.
#include <gtest/gtest.h>

#include <QSettings>

#include <string>

#include "base/config.h"
#include "controls/qt/qt_text.h"
#include "meter/qt/tallyvane_dlg.h"
#include "support/fake_platform.h"
#include "support/stepped_meter_window.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// Adds up every sample of the tallyvane_internet_bytes_total family whose first label equals
// direction. Other families are skipped, and 0 comes back when nothing matches.
double InternetBytes(const MetricFamilies& families, const std::string& direction) {
    double sum = 0;
    for (const MetricFamily& family : families) {
        if (family.name != "tallyvane_internet_bytes_total") {
            continue;
        }
        for (const MetricSample& sample : family.samples) {
            if (sample.labels.at(0).value == direction) {
                sum += sample.value;
            }
        }
    }
    return sum;
}

class MeterWindowMetrics : public ::testing::Test {
  protected:
    MeterWindowMetrics()
        : profile_(QString::fromStdWString(home_.WideDir() + L"profile.ini"),
                   QSettings::IniFormat) {}

    bool Tick(std::uint64_t down, std::uint64_t up) {
        return test::StepMeterWindow(platform_, dlg_, down, up);
    }

    const TallyvaneConfig config_ = test::SteppedMeterConfig();
    const Localizer localizer_;
    test::FakePlatform platform_;
    test::TempDir home_;
    QSettings profile_;
    // Declared last: the window is built from the members above, which are constructed before it.
    CTallyvaneDlg dlg_{platform_, config_, localizer_, profile_};
};

TEST_F(MeterWindowMetrics, EachTickPublishesTheCountedBytes) {
    // Each publish lands in platform_.publishedMetrics, which the checks below read.
    MetricsEndpointResult opened = platform_.OpenMetricsEndpoint("127.0.0.1:9890", "");
    ASSERT_NE(opened.endpoint, nullptr);
    dlg_.SetMetrics(opened.endpoint.get(), L"");
    ASSERT_TRUE(dlg_.Create());
    ASSERT_TRUE(dlg_.Engine().WaitUntilReady().ok());
    ASSERT_TRUE(Tick(1500, 300));
    ASSERT_TRUE(Tick(500, 0));
    // There is one publish per tick. The last one holds running totals: 1500+500 = 2000 down and
    // 300+0 = 300 up, not the second tick's bytes alone.
    ASSERT_EQ(platform_.publishedMetrics->size(), 2u);
    EXPECT_EQ(InternetBytes(*platform_.publishedMetrics->back(), "down"), 2000);
    EXPECT_EQ(InternetBytes(*platform_.publishedMetrics->back(), "up"), 300);
    EXPECT_EQ(dlg_.MetricsProblemBox(), nullptr);
}

TEST_F(MeterWindowMetrics, AnEndpointThatCouldNotOpenIsShownOnceAndTheMeterRunsOn) {
    const std::wstring problem = L"Cannot serve metrics on 127.0.0.1:9890: Address already in use";
    // There is no endpoint, only the reason it failed, so the window has that reason to show and
    // nothing to publish to.
    dlg_.SetMetrics(nullptr, problem);
    ASSERT_TRUE(dlg_.Create());
    ASSERT_TRUE(dlg_.Engine().WaitUntilReady().ok());
    ASSERT_TRUE(Tick(0, 0));
    QMessageBox* box = dlg_.MetricsProblemBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), ToQString(problem));
    ASSERT_TRUE(Tick(4000, 0));
    // The second tick still counts its 4000 bytes but opens no new box, so the same pointer comes
    // back.
    EXPECT_EQ(dlg_.MetricsProblemBox(), box);  // no second box
    EXPECT_EQ(dlg_.LastSnapshot().downTotal, 4000u);
    EXPECT_TRUE(platform_.publishedMetrics->empty());
}

}  // namespace
}  // namespace tv
