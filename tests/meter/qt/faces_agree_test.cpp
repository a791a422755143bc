// The desktop window and the terminal meter are two faces over one engine:
// the same packets and ticks must show the same speeds, scale and texts.
#include <gtest/gtest.h>

#include <QSettings>

#include <QLabel>
#include <string>

#include "base/config.h"
#include "base/wide_text.h"
#include "cli/meter_render.h"
#include "controls/qt/qt_text.h"
#include "meter/meter_engine.h"
#include "meter/qt/tallyvane_dlg.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

std::string JsonText(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":\"";
    const auto at = json.find(tag);
    if (at == std::string::npos) {
        return "<missing " + key + ">";
    }
    const auto begin = at + tag.size();
    return json.substr(begin, json.find('"', begin) - begin);
}

long long JsonNumber(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const auto at = json.find(tag);
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + tag.size()));
}

TEST(FacesAgree, OneScriptedSequenceShowsTheSameInTheWindowAndTheTerminal) {
    TallyvaneConfig config;
    config.m_iInterval = 3600000;  // the test ticks the window itself
    const Localizer localizer;
    test::FakePlatform desktopPlatform;
    test::TempDir home;
    QSettings profile(QString::fromStdWString(home.WideDir() + L"profile.ini"),
                      QSettings::IniFormat);
    CTallyvaneDlg dlg(desktopPlatform, config, localizer, profile);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(dlg.Engine().WaitUntilReady().ok());

    // The terminal follows a graph as wide as the window's.
    test::FakePlatform terminalPlatform;
    MeterEngineOptions options;
    options.accountProcesses = false;
    options.graphWidth = dlg.Graph().ClientRect().width();
    MeterEngine terminal(terminalPlatform, localizer, options);
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(terminal.WaitUntilReady().ok());

    // Quiet, a ramp, a burst that scrolls out of the graph, a slow tail.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> script(3, {0, 0});
    for (std::uint64_t i = 1; i <= 8; ++i) {
        script.push_back({i * i * 700, i * 90});
    }
    script.push_back({2500000, 5000});
    script.push_back({123456789, 999});
    for (int i = 0; i < 130; ++i) {
        script.push_back({i % 9 == 0 ? 999 : 0, i % 4 == 0 ? 1000 : 0});
    }

    std::uint32_t now = 70000;
    int tick = 0;
    for (const auto& [down, up] : script) {
        SCOPED_TRACE(++tick);
        for (test::FakePlatform* p : {&desktopPlatform, &terminalPlatform}) {
            p->script->AddInternetBytes(down, up);
            ASSERT_TRUE(p->script->WaitUntilCounted());
        }
        now += 1000;
        desktopPlatform.host.tick = now;
        dlg.SampleTick();
        const MeterSnapshot s = terminal.Tick(now);
        const std::string json = cli::TickJson(s, false);
        const std::string text = cli::TickText(s, localizer, false);

        const std::string shownDown =
            ToUtf8(FromQString(qobject_cast<QLabel*>(dlg.GetDlgItem(1002))->text()));
        const std::string shownUp =
            ToUtf8(FromQString(qobject_cast<QLabel*>(dlg.GetDlgItem(1003))->text()));
        EXPECT_EQ(JsonText(json, "down_text"), shownDown);
        EXPECT_EQ(JsonText(json, "up_text"), shownUp);
        EXPECT_EQ(text, "Down speed:" + shownDown + "\tUp speed:" + shownUp + "\n");
        EXPECT_EQ(JsonText(json, "scale_label"), ToUtf8(dlg.Graph().TopLabel()));
        EXPECT_EQ(JsonNumber(json, "scale"), dlg.Graph().Model().RangeMaximum());
        EXPECT_EQ(s.tooltip, dlg.TooltipText());
        // The graph the window draws holds what the terminal's rule holds.
        EXPECT_EQ(dlg.Graph().PeakSample(), terminal.StoredScale());
    }
    // The sequence went through the interesting steps of the ladder.
    EXPECT_EQ(dlg.Graph().TopLabel(), L"1KB/S");
}

}  // namespace
}  // namespace tv
