// The usage history end to end: the real tallyvane-cli measuring known
// traffic in network namespaces, stopped and started again, killed, two at
// once, and beside a file that is not a database; then --history reading
// what was kept.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "base/wide_text.h"
#include "cli/cli_lab_test.h"
#include "history/history_texts.h"
#include "support/netns.h"

namespace tv {
namespace {

using test::ChildProcess;
using test::InternetTopology;
using test::NetnsLab;
using T = InternetTopology;

// A separate helper executable, so its traffic is booked under its own name in the per-executable
// history.
const std::string kSender = std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_sender";

// The number after "key": in a JSON text (from `from` on); -1 when absent.
long long Field(const std::string& json, const std::string& key, std::size_t from = 0) {
    // Finds the first tag at or after `from`. std::stoll reads only the leading digits, so
    // `"up":123,` gives 123; a non-numeric value after the tag makes std::stoll throw.
    const std::string tag = "\"" + key + "\":";
    const auto at = json.find(tag, from);
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + tag.size()));
}

// An executable's field in `--history executables --json`; -1 when absent.
long long ExecutableField(const std::string& json, const std::string& name,
                          const std::string& key) {
    // Finds the object that opens with this name, then searches for the key from that object's
    // start.
    const auto at = json.find("{\"name\":\"" + name + "\"");
    return at == std::string::npos ? -1 : Field(json, key, at);
}

// Reads the whole file in binary; a file that cannot be opened gives an empty string.
std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds on CliLabTest, which supplies home_, topo_, lab_ and StartMeter.
class HistoryNetnsTest : public test::CliLabTest {
  protected:
    // `tallyvane-cli --history ARGS --json` on the test's home: its output.
    std::string History(std::vector<std::string> args) {
        // {"executables"} becomes: CLI --history executables --json, run against the test's home.
        args.insert(args.begin(), {TALLYVANE_CLI_PATH, "--history"});
        args.push_back("--json");
        auto child = ChildProcess::Start(args, {"TALLYVANE_HOME=" + home_.Path().string()});
        // A child that did not start gives empty text, so Field later returns -1 and the
        // comparisons fail.
        if (!child) {
            return {};
        }
        const test::ProcessResult r = child->Wait(20000);
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        return r.output;
    }
    // The Internet bytes kept for yesterday and today (the test may cross midnight).
    std::string Recent() {
        // One day back in seconds, turned into a local date, so --since covers both yesterday and
        // today.
        const std::time_t yesterday = std::time(nullptr) - 86400;
        std::tm local{};
        ::localtime_r(&yesterday, &local);
        // "%Y-%m-%d" needs 11 bytes with its terminator, which fits in 16.
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
        const std::string days = History({"days", "--since", date});
        // The text from "total": onward, so Field reads the totals rather than an earlier per-day
        // entry with the same key.
        const auto total = days.find("\"total\":");
        return total == std::string::npos ? std::string() : days.substr(total);
    }
    // A meter that records, with its first tick printed (the per-executable
    // accounting runs from the end of the first tick on).
    std::unique_ptr<ChildProcess> StartRecordingMeter(std::vector<std::string> env = {}) {
        // JSON ticks, one every 1000, with the meter run in the host namespace and recording into
        // the test's home.
        std::vector<std::string> argv = {TALLYVANE_CLI_PATH, "--json", "--interval", "1000"};
        env.push_back("TALLYVANE_HOME=" + home_.Path().string());
        auto meter = ChildProcess::Start(NetnsLab::InNamespace(topo_.host, argv), env);
        // Waiting for tick 2 on standard output means the first tick has ended and per-executable
        // accounting is on.
        if (meter && !meter->WaitForText("\"tick\":2", true, 15000)) {
            ADD_FAILURE() << "the meter did not tick";
        }
        return meter;
    }
    // count datagrams of payload bytes from the sender (a distinct
    // executable) to the remote host.
    void SendAsSender(int count, std::size_t payload) {
        // The helper runs in the host namespace and sends count UDP datagrams of the given payload
        // to the remote address on port 9000.
        const auto r = test::RunCommand(NetnsLab::InNamespace(
            topo_.host, {kSender, "1500",
                         std::string("udp:") + T::kRemoteIp + ":9000:" + std::to_string(count) +
                             ":" + std::to_string(payload)}));
        // ASSERT here only ends this helper; the calling test goes on.
        ASSERT_EQ(r.exitCode, 0) << r.errors;
    }
    // Waits for a tick after this moment, so that what was sent is accounted.
    static void AFreshTick(ChildProcess& meter) {
        // Each printed line is one tick. With 3 lines seen, tick 4 may have begun before the
        // sends, so waiting for tick 5 (3 + 2) ensures a whole tick after them.
        const std::string seen = meter.OutputSoFar();
        const long long last = std::count(seen.begin(), seen.end(), '\n');
        ASSERT_TRUE(meter.WaitForText("\"tick\":" + std::to_string(last + 2), true, 10000));
    }
};

TEST_F(HistoryNetnsTest, ExactBytesPerDirectionAndFamilyAcrossAStopAndARestart) {
    // IPv6 is used only when the lab can add it; otherwise the IPv6 totals are expected to be 0.
    const bool ipv6 = lab_->AddIpv6(topo_);
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready());
    int remote6 = -1, host6 = -1;
    if (ipv6) {
        // Sockets bound on both sides for the IPv6 datagrams, which UdpPaths does not send.
        NetnsLab::RunIn(topo_.remote, [&] { remote6 = test::BindUdp(T::kRemoteIp6, 9000); });
        NetnsLab::RunIn(topo_.host, [&] { host6 = test::BindUdp(T::kHostIp6, 9001); });
        // Neighbour discovery before any meter starts.
        NetnsLab::RunIn(topo_.host, [&] { test::SendUdp(T::kHostIp6, T::kRemoteIp6, 9000, 1, 1); });
        NetnsLab::RunIn(topo_.remote,
                        [&] { test::SendUdp(T::kRemoteIp6, T::kHostIp6, 9001, 1, 1); });
        // Each one-byte warm-up must arrive before any meter starts, so it never counts.
        ASSERT_EQ(test::ReceiveUdp(remote6, 1, 3000), 1);
        ASSERT_EQ(test::ReceiveUdp(host6, 1, 3000), 1);
    }
    // Expected totals, summed over both runs.
    long long up4 = 0, down4 = 0, up6 = 0, down6 = 0;
    // Both runs share one home, so the second meter adds to the history the first one kept.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto meter = StartRecordingMeter();
        ASSERT_TRUE(meter);
        // Run 0 sends 20 datagrams and run 1 sends 21: the 41 checked below.
        SendAsSender(20 + run, 1000);
        up4 += (20 + run) * static_cast<long long>(test::UdpIpBytes(1000));
        // No up datagrams, 5 LAN datagrams of 300 bytes, and 10 down of 700 or 701, so each run's
        // down bytes differ.
        ASSERT_TRUE(paths.Exchange(0, 0, 5, 300, 10, 700 + run));  // the LAN's never counts
        down4 += 10 * static_cast<long long>(test::UdpIpBytes(700 + run));
        if (ipv6) {
            NetnsLab::RunIn(topo_.host,
                            [&] { test::SendUdp(T::kHostIp6, T::kRemoteIp6, 9000, 15, 1200); });
            NetnsLab::RunIn(topo_.remote,
                            [&] { test::SendUdp(T::kRemoteIp6, T::kHostIp6, 9001, 12, 900); });
            ASSERT_EQ(test::ReceiveUdp(remote6, 15, 3000), 15);
            ASSERT_EQ(test::ReceiveUdp(host6, 12, 3000), 12);
            up6 += 15 * static_cast<long long>(test::Udp6IpBytes(1200));
            down6 += 12 * static_cast<long long>(test::Udp6IpBytes(900));
        }
        // A tick after all the sends, so everything is accounted before the interrupt.
        AFreshTick(*meter);
        meter->Signal(SIGINT);
        const test::ProcessResult r = meter->Wait(10000);
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        // A clean stop reports no usage history problem.
        EXPECT_EQ(r.errors.find("usage history"), std::string::npos) << r.errors;
    }
    // Only the day totals are compared: exact bytes per direction and family, with the LAN never
    // counted.
    const std::string total = Recent();
    EXPECT_EQ(Field(total, "up_ipv4"), up4) << total;
    EXPECT_EQ(Field(total, "down_ipv4"), down4) << total;
    EXPECT_EQ(Field(total, "up_ipv6"), up6) << total;
    EXPECT_EQ(Field(total, "down_ipv6"), down6) << total;
    const std::string executables = History({"executables"});
    // 41 datagrams over both runs, all booked to the helper executable.
    EXPECT_EQ(ExecutableField(executables, "tv_owner_sender", "up"),
              41 * static_cast<long long>(test::UdpIpBytes(1000)))
        << executables;
    // The helper received nothing.
    EXPECT_EQ(ExecutableField(executables, "tv_owner_sender", "down"), 0) << executables;
    if (ipv6) {
        ::close(remote6);
        ::close(host6);
    }
}

// SIGKILL gives the meter no chance to write, so what was kept lies between the last write and
// everything sent.
TEST_F(HistoryNetnsTest, AKilledMeterLosesAtMostItsLastWriteInterval) {
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready());
    // The minute between writes made a second for the test.
    auto meter = StartRecordingMeter({"TALLYVANE_HISTORY_WRITE_INTERVAL_MS=1000"});
    ASSERT_TRUE(meter);
    SendAsSender(30, 1000);
    const long long before = 30 * static_cast<long long>(test::UdpIpBytes(1000));
    // 3500 ms is more than three write intervals, so the first 30 datagrams should be on disk
    // before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // written since
    SendAsSender(10, 1000);
    const long long last = 10 * static_cast<long long>(test::UdpIpBytes(1000));
    // Sent after the last sure write, so these 10 may or may not have been kept.
    meter->Signal(SIGKILL);
    meter->Wait(5000);
    // Both bounds hold whether or not the meter got to write the last 10.
    const long long kept = Field(Recent(), "up_ipv4");
    EXPECT_GE(kept, before);
    EXPECT_LE(kept, before + last);
    // The file is whole: the next meter records on in it.
    auto next = StartRecordingMeter();
    ASSERT_TRUE(next);
    SendAsSender(5, 1000);
    AFreshTick(*next);
    next->Signal(SIGINT);
    ASSERT_EQ(next->Wait(10000).exitCode, 0);
    // Exactly what was kept plus the next meter's 5 datagrams: nothing lost and nothing added
    // twice.
    EXPECT_EQ(Field(Recent(), "up_ipv4"),
              kept + 5 * static_cast<long long>(test::UdpIpBytes(1000)));
}

// Two meters share one home: only the first records, and the second says so once on standard error
// but still meters and prints its summary.
TEST_F(HistoryNetnsTest, OfTwoMetersOneRecordsAndTheOtherSaysItDoesNot) {
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready());
    auto first = StartRecordingMeter();
    ASSERT_TRUE(first);
    auto second = StartRecordingMeter();
    ASSERT_TRUE(second);
    // The second meter must print the other-meter text.
    EXPECT_TRUE(second->WaitForText(ToUtf8(kOtherMeterRecordsText)));
    // 25 up datagrams of 1000, no LAN traffic, 15 down of 500.
    ASSERT_TRUE(paths.Exchange(25, 1000, 0, 0, 15, 500));
    AFreshTick(*first);
    AFreshTick(*second);
    // The second one is stopped first, so the first is still recording when the second exits.
    second->Signal(SIGINT);
    const test::ProcessResult s = second->Wait(10000);
    first->Signal(SIGINT);
    const test::ProcessResult f = first->Wait(10000);
    ASSERT_EQ(f.exitCode, 0) << f.errors;
    ASSERT_EQ(s.exitCode, 0) << s.errors;
    // The recording meter never prints the text.
    EXPECT_EQ(f.errors.find(ToUtf8(kOtherMeterRecordsText)), std::string::npos);
    // Said once; both measured the traffic, it is kept once.
    const std::regex said(ToUtf8(kOtherMeterRecordsText).substr(0, 20));
    EXPECT_EQ(std::distance(std::sregex_iterator(s.errors.begin(), s.errors.end(), said),
                            std::sregex_iterator()),
              1)
        << s.errors;
    // The second meter still ends with its summary.
    EXPECT_NE(s.output.find("\"summary\":true"), std::string::npos);
    const std::string total = Recent();
    // The kept totals equal one meter's measurement, not double.
    EXPECT_EQ(Field(total, "up"), 25 * static_cast<long long>(test::UdpIpBytes(1000))) << total;
    EXPECT_EQ(Field(total, "down"), 15 * static_cast<long long>(test::UdpIpBytes(500))) << total;
}

// A non-database file where the history belongs must stay byte for byte unchanged, and the meter
// still completes its ticks.
TEST_F(HistoryNetnsTest, AFileThatIsNotADatabaseIsLeftAsItWasAndTheMeterRuns) {
    // Plain text plus 3000 'n' characters.
    home_.WriteFile("history.sqlite", "my notes, not a database\n" + std::string(3000, 'n'));
    const std::string before = FileBytes(home_.File("history.sqlite"));
    // --ticks 3 ends the meter on its own.
    auto meter = StartMeter(topo_.host, {"--json", "--ticks", "3"});
    ASSERT_TRUE(meter);
    const test::ProcessResult r = meter->Wait(20000);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(r.output.find("\"tick\":3"), std::string::npos);
    // Standard error carries the not-a-database problem text.
    EXPECT_NE(r.errors.find(ToUtf8(HistoryProblemText(HistoryProblem::kNotADatabase))),
              std::string::npos)
        << r.errors;
    // Compared with the bytes read before the meter ran.
    EXPECT_EQ(FileBytes(home_.File("history.sqlite")), before);
    // And --history says why, with exit code 1.
    auto history = ChildProcess::Start({TALLYVANE_CLI_PATH, "--history"},
                                       {"TALLYVANE_HOME=" + home_.Path().string()});
    const test::ProcessResult h = history->Wait(10000);
    // --history reports the problem with exit code 1.
    EXPECT_EQ(h.exitCode, 1);
    EXPECT_NE(h.errors.find("not a database"), std::string::npos) << h.errors;
}

}  // namespace
}  // namespace tv
