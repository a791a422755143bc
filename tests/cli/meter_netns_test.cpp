// tallyvane-cli's meter end to end: real capture in network namespaces.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_lab_test.h"
#include "meter/sampling.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using test::NetnsLab;

// Splits on newlines; a final newline gives no trailing empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The number after "key": in a one-line JSON object; -1 when absent.
long long Field(const std::string& json, const std::string& key) {
    // Uses the first occurrence of the tag, so it suits one-line objects whose keys are unique.
    const std::string tag = "\"" + key + "\":";
    const auto at = json.find(tag);
    if (at == std::string::npos) {
        return -1;
    }
    // std::stoll reads the leading digits, so `"tick":3,` gives 3.
    return std::stoll(json.substr(at + tag.size()));
}

// Like Field but parsed as a double, since speeds may carry a fraction; -1 when absent.
double DoubleField(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const auto at = json.find(tag);
    return at == std::string::npos ? -1 : std::stod(json.substr(at + tag.size()));
}

// The keys of a one-line JSON object, in order.
std::vector<std::string> Keys(const std::string& json) {
    std::vector<std::string> keys;
    // Matches a lowercase name in quotes right after `{` or `,` and followed by a colon. String
    // values are not matched, since they are followed by a comma or brace, not a colon.
    static const std::regex key(R"re([{,]"([a-z0-9_]+)":)re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), key);
         it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1]);
    }
    return keys;
}

// Adds nothing to CliLabTest, which supplies the lab, topology, home and meter start-up.
class MeterNetnsTest : public test::CliLabTest {};

// Only the Internet peer's traffic is counted, exactly at IP level, with the LAN's left out, as
// each tick and the summary report it.
TEST_F(MeterNetnsTest, JsonReportsTheExactInternetBytesAndNoneOfTheLan) {
    test::UdpPaths paths(topo_);
    ASSERT_TRUE(paths.Ready()) << "the namespaces do not pass UDP";

    // Three ticks one second apart, then the summary, then exit.
    auto meter = StartMeter(topo_.host, {"--json", "--ticks", "3", "--interval", "1000"});
    ASSERT_TRUE(meter);
    // The start line goes to standard error.
    ASSERT_TRUE(meter->WaitForText("Monitoring interface")) << "the meter did not start";

    constexpr int kUp = 50, kDown = 30, kLan = 40;
    constexpr std::size_t kUpPayload = 1400, kDownPayload = 900, kLanPayload = 1000;
    // Exchange is false if any datagram did not arrive, which would make the expected totals
    // wrong.
    ASSERT_TRUE(paths.Exchange(kUp, kUpPayload, kLan, kLanPayload, kDown, kDownPayload))
        << "not every datagram arrived";

    const test::ProcessResult r = meter->Wait(20000);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    // The start line names the host interface, its IPv4 address and its mask.
    EXPECT_NE(r.errors.find("Monitoring interface " + topo_.hostIf +
                            ", address 198.51.100.2, mask 255.255.255.0"),
              std::string::npos)
        << r.errors;
    const auto lines = Lines(r.output);
    // Three tick lines plus one summary line.
    ASSERT_EQ(lines.size(), 4u) << r.output;
    // The exact keys of each tick line, in order.
    const std::vector<std::string> tickKeys = {
        "tick",          "down_speed",     "up_speed",        "down_text",     "up_text",
        "down_total",    "up_total",       "down_total_ipv4", "up_total_ipv4", "down_total_ipv6",
        "up_total_ipv6", "scale",          "scale_label",     "state",         "interface",
        "address",       "ipv6_addresses", "capture"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Keys(lines[static_cast<std::size_t>(i)]), tickKeys);
        // Ticks are numbered from 1.
        EXPECT_EQ(Field(lines[static_cast<std::size_t>(i)], "tick"), i + 1);
    }
    // Byte counts include each datagram's IP and UDP headers, and the LAN's datagrams are not in
    // them.
    const long long wantUp = kUp * static_cast<long long>(test::UdpIpBytes(kUpPayload));
    const long long wantDown = kDown * static_cast<long long>(test::UdpIpBytes(kDownPayload));
    // Totals are cumulative, so the third tick holds all the traffic.
    EXPECT_EQ(Field(lines[2], "up_total"), wantUp);
    EXPECT_EQ(Field(lines[2], "down_total"), wantDown);
    // The exchange ends well within the first two ticks, so the last is quiet.
    EXPECT_GT(DoubleField(lines[0], "up_speed") + DoubleField(lines[1], "up_speed"), 0.0);
    EXPECT_EQ(DoubleField(lines[2], "up_speed"), 0.0);
    EXPECT_EQ(DoubleField(lines[2], "down_speed"), 0.0);
    // Each tick's scale starts from the peak sample of the ticks before it and
    // covers its own truncated speeds, as the desktop graph's does. (The first
    // tick measures from boot, so its speed depends on the machine's uptime.)
    std::int32_t peakBefore = 0;
    // Speeds are truncated to int32 as the scale sees them. The peak is raised only after the
    // check, so tick 1 is scaled from 0 and tick 3 from the peak of ticks 1 and 2.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto down = static_cast<std::int32_t>(DoubleField(lines[i], "down_speed"));
        const auto up = static_cast<std::int32_t>(DoubleField(lines[i], "up_speed"));
        EXPECT_EQ(Field(lines[i], "scale"), ScaleForSpeeds(peakBefore, down, up).scale);
        peakBefore = std::max({peakBefore, down, up});
    }

    // The summary keys include loss counters that must all be zero here.
    const std::string& summary = lines[3];
    EXPECT_EQ(Keys(summary),
              (std::vector<std::string>{"summary", "down_total", "up_total", "down_total_ipv4",
                                        "up_total_ipv4", "down_total_ipv6", "up_total_ipv6",
                                        "dropped", "flow_records_lost", "flow_bytes_lost"}));
    EXPECT_EQ(Field(summary, "up_total_ipv4"), wantUp);
    // Only IPv4 traffic was sent in this test.
    EXPECT_EQ(Field(summary, "up_total_ipv6"), 0);
    EXPECT_NE(lines[2].find("\"state\":\"capturing\",\"interface\":\"" + topo_.hostIf +
                            "\",\"address\":\"198.51.100.2\""),
              std::string::npos)
        << lines[2];
    EXPECT_NE(summary.find("\"summary\":true"), std::string::npos);
    // Root may load the counting programs: the kernel counts, linked to the interface.
    EXPECT_NE(lines[2].find("\"capture\":\"kernel\""), std::string::npos) << lines[2];
    EXPECT_NE(r.errors.find("Traffic is counted in the kernel (tcx)\n"), std::string::npos)
        << r.errors;
    EXPECT_EQ(Field(summary, "up_total"), wantUp);
    EXPECT_EQ(Field(summary, "down_total"), wantDown);
    // Nothing was dropped and no flow record was lost.
    EXPECT_EQ(Field(summary, "dropped"), 0);
    EXPECT_EQ(Field(summary, "flow_records_lost"), 0);
}

TEST_F(MeterNetnsTest, InterruptAndTerminateStopCleanlyWithTheSummary) {
    // Both signals must end the meter with exit 0 and the text summary.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto meter = StartMeter(topo_.host, {"--interval", "1000"});
        ASSERT_TRUE(meter);
        ASSERT_TRUE(meter->WaitForText("Monitoring interface"));
        // The first speed line on standard output shows that a tick has been printed.
        ASSERT_TRUE(meter->WaitForText("Up speed:", /*fromOutput=*/true, 5000));
        meter->Signal(sig);
        const test::ProcessResult r = meter->Wait(5000);
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        const auto lines = Lines(r.output);
        // At least one speed line and the two byte lines.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Down speed:\d+B/S\tUp speed:\d+B/S)")))
            << lines[0];
        // The last two lines are the down and up byte totals.
        EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex(R"(Down bytes: \d+)")));
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(Up bytes: \d+)")));
    }
}

// A namespace with no interfaces: the meter reports the no_interface state with empty fields and
// exits normally after its tick.
TEST_F(MeterNetnsTest, NoInterfaceIsAStateTheMeterSaysAndWaitsIn) {
    const std::string bare = lab_->AddNamespace("bare");
    auto meter = StartMeter(bare, {"--json", "--ticks", "1"});
    ASSERT_TRUE(meter);
    const test::ProcessResult r = meter->Wait(10000);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    // Counted in the kernel all the same: an interface that comes is counted.
    EXPECT_EQ(r.errors,
              "No Internet-facing network interface\n"
              "Traffic is counted in the kernel (socket filter)\n");
    EXPECT_NE(r.output.find("\"state\":\"no_interface\",\"interface\":\"\",\"address\":\"\""),
              std::string::npos)
        << r.output;
}

TEST_F(MeterNetnsTest, WithoutPermissionItSaysWhichCapabilityToGrant) {
    ::chmod(home_.Path().c_str(), 0777);
    // setpriv runs the CLI in the host namespace as user and group 65534 with no supplementary
    // groups.
    auto meter = test::ChildProcess::Start(
        NetnsLab::InNamespace(topo_.host, {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups", TALLYVANE_CLI_PATH, "--ticks", "1"}),
        {"TALLYVANE_HOME=" + home_.Path().string()});
    ASSERT_TRUE(meter);
    const test::ProcessResult r = meter->Wait(10000);
    // Exit code 3 for the missing permission.
    EXPECT_EQ(r.exitCode, 3) << r.errors;
    const auto lines = Lines(r.errors);
    // A single line naming the exact setcap command.
    ASSERT_EQ(lines.size(), 1u) << r.errors;
    EXPECT_NE(lines[0].find("run as root, or give the program the capture capability with: "
                            "sudo setcap cap_net_raw+ep "),
              std::string::npos)
        << lines[0];
}

// The capability the message names is enough on its own for an unprivileged user to capture and
// finish with a summary.
TEST_F(MeterNetnsTest, TheCapabilityItNamesIsEnoughToCapture) {
    // A copy of the program with exactly the capability the message names,
    // run by an unprivileged user.
    std::string why;
    // An empty path means a copy could not be made, and `why` says why.
    const std::string copy = CopyWithCapabilities("cap_net_raw+ep", why);
    if (copy.empty()) {
        GTEST_SKIP() << "skipped: " << why;
    }
    auto meter = StartAsNobody(topo_.host, copy, {"--json", "--ticks", "1"});
    ASSERT_TRUE(meter);
    const test::ProcessResult r = meter->Wait(10000);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(r.output.find("\"summary\":true"), std::string::npos) << r.output;
}

// Each argument set gives exit code 2, nothing on standard output and the usage on standard error;
// no lab or namespace is needed.
TEST(MeterCli, BadArgumentsGiveUsageAndExitCode2) {
    // A malformed interval value, an unknown flag, --yes, two modes at once, and --sockets with
    // --ticks.
    const std::vector<std::vector<std::string>> bad = {
        {"--interval=x"},
        {"--bogus"},
        {"--yes"},
        {"--sockets", "--processes"},
        {"--sockets", "--ticks", "1"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> argv = {TALLYVANE_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::ProcessResult r = test::RunCommand(argv);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.output, "") << args[0];
        EXPECT_NE(r.errors.find("Usage: tallyvane-cli"), std::string::npos) << r.errors;
    }
}

}  // namespace
}  // namespace tv
