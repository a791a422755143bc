// The terminal program's commands against the fake platform: what they write
// and the exit codes, for what the real system rarely does on demand.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/text_escape.h"
#include "support/fake_host.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace tv::cli {
namespace {

// A console over temporary files; the answer to a question goes in `in`.
class TestConsole {
  public:
    // Each stream is an anonymous temporary file. The answer is written to in and rewound so the
    // command reads it from the start; an empty answer leaves in at end of file.
    explicit TestConsole(const std::string& answer = "") {
        console.out = std::tmpfile();
        console.err = std::tmpfile();
        console.in = std::tmpfile();
        std::fputs(answer.c_str(), console.in);
        std::rewind(console.in);
    }
    // std::tmpfile files are removed when closed, so nothing outlives the console.
    ~TestConsole() {
        std::fclose(console.out);
        std::fclose(console.err);
        std::fclose(console.in);
    }
    // Flushes pending writes, then rewinds and reads the whole file in 4096-byte chunks until
    // fread returns 0.
    static std::string Read(std::FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
            text.append(buffer, n);
        }
        return text;
    }
    std::string Out() const { return Read(console.out); }
    std::string Err() const { return Read(console.err); }

    Console console;
};

// Counts newline characters only, so a last line without a trailing newline is not counted: "a\nb"
// gives 1.
std::size_t Lines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

TEST(SocketsCommand, UnreadableTablesExitOneWithTheReason) {
    test::FakePlatform platform;
    // With the table facility off the TCP table cannot be read, so the command prints its headings
    // and then fails with the reason on err.
    platform.tables.facility = false;
    TestConsole console;
    CliOptions options;
    options.sockets = true;
    EXPECT_EQ(RunSockets(options, platform, Localizer(), console.console), kExitFailed);
    EXPECT_EQ(Lines(console.Out()), 1u) << console.Out();  // the headings alone
    EXPECT_NE(console.Err().find("cannot list the sockets: the TCP table could not be read"),
              std::string::npos)
        << console.Err();
}

TEST(SocketsCommand, NamesCannotBreakOrFakeTheTableLines) {
    test::FakePlatform platform;
    platform.tables.AddTcp(8080, 201, kTcpListen);
    // The name mixes a tab, a newline, an ESC sequence, U+202E and a trailing backslash, each of
    // which could split a row or disguise its text.
    platform.processes.Set(201, L"evil\tname\nfake\x1b[2J\x202Eline\\");
    TestConsole console;
    CliOptions options;
    options.sockets = true;
    ASSERT_EQ(RunSockets(options, platform, Localizer(), console.console), kExitOk)
        << console.Err();
    const std::string out = console.Out();
    EXPECT_EQ(Lines(out), 2u) << out;
    EXPECT_NE(out.find("evil\\tname\\nfake\\x1B[2J\\u{202E}line\\\\\tTCP\t"), std::string::npos)
        << out;
    // JSON escapes names its own way, and keeps them whole.
    TestConsole json;
    options.json = true;
    ASSERT_EQ(RunSockets(options, platform, Localizer(), json.console), kExitOk);
    EXPECT_NE(json.Out().find(R"("process":"evil\tname\nfake\u001b[2J)"), std::string::npos)
        << json.Out();
}

TEST(CliOptions, EachOptionGoesWithItsCommand) {
    struct Case {
        std::vector<const char*> args;
        bool accepted;
    };
    // Each case is the arguments after the program name and whether parsing must succeed.
    // --interval accepts 3600000 ms but not 3600000 plus one, and 2147483648 is past the 32-bit
    // int range. The --metrics-executables and --metrics-allow options need --metrics-listen, and
    // --since needs --history. An unknown word after --history is rejected, as is an impossible
    // date such as 2024-02-30 or a prefix length of 33.
    const Case cases[] = {
        {{"--json", "--ticks", "3", "--interval", "1000", "--processes"}, true},
        {{"--sockets", "--json"}, true},
        {{"--end-process", "5", "--yes"}, true},
        {{"--log-level", "3"}, true},
        {{"--version"}, true},
        {{"--help", "--sockets", "--ticks", "2"}, true},  // the usage, whatever else
        {{"--yes"}, false},
        {{"--json", "--yes"}, false},
        {{"--sockets", "--processes"}, false},
        {{"--sockets", "--ticks", "2"}, false},
        {{"--sockets", "--interval", "2000"}, false},
        {{"--interval", "3600000"}, true},
        {{"--interval", "3600001"}, false},  // longer than an hour is no meter
        {{"--interval", "2147483648"}, false},
        {{"--end-process", "5", "--json"}, false},
        {{"--log-level", "3", "--json"}, false},
        {{"--version", "--json"}, false},
        {{"--version", "--sockets"}, false},
        {{"--sockets", "--end-process", "5"}, false},
        {{"--metrics-listen", "127.0.0.1:9890", "--json", "--processes", "--ticks", "2",
          "--metrics-executables", "5", "--quiet"},
         true},
        {{"--metrics-listen", "[::1]:9890", "--metrics-executables", "0"}, true},
        {{"--metrics-executables", "5"}, false},  // nothing to bound without an endpoint
        {{"--metrics-listen", "127.0.0.1:9890", "--metrics-executables", "-1"}, false},
        {{"--metrics-listen", "localhost:9890"}, false},
        {{"--metrics-listen", "9890"}, true},  // a port alone: loopback
        {{"--metrics-listen", "127.0.0.1"}, false},
        {{"--metrics-listen"}, false},
        {{"--sockets", "--metrics-listen", "127.0.0.1:9890"}, false},
        {{"--sockets", "--quiet"}, false},
        {{"--metrics-listen", "0.0.0.0:9890", "--metrics-allow", "192.0.2.10, 2001:db8::/32"},
         true},
        {{"--metrics-listen", "9890", "--metrics-allow", ""}, true},  // everyone
        {{"--metrics-allow", "192.0.2.10"}, false},  // nothing to guard without an endpoint
        {{"--metrics-listen", "9890", "--metrics-allow", "lab-pc-01"}, false},
        {{"--metrics-listen", "9890", "--metrics-allow", "192.0.2.0/33"}, false},
        {{"--metrics-listen", "9890", "--metrics-allow"}, false},
        {{"--sockets", "--metrics-allow", "192.0.2.10"}, false},
        {{"--history"}, true},
        {{"--history", "months", "--since", "2024-01-31", "--json"}, true},
        {{"--history", "weeks"}, false},  // not a view: an unknown argument
        {{"--history", "--since", "2024-02-30"}, false},
        {{"--history", "--since"}, false},
        {{"--since", "2024-01-01"}, false},  // needs --history
        {{"--history", "--ticks", "1"}, false},
        {{"--history", "--sockets"}, false},
    };
    for (const Case& c : cases) {
        // argv starts with the program name, as main would receive it; const_cast only fits the
        // char** parameter.
        std::vector<char*> argv{const_cast<char*>("tallyvane-cli")};
        std::string joined;
        for (const char* arg : c.args) {
            argv.push_back(const_cast<char*>(arg));
            joined += std::string(arg) + " ";
        }
        CliOptions options;
        std::string error;
        EXPECT_EQ(ParseCliOptions(static_cast<int>(argv.size()), argv.data(), options, error),
                  c.accepted)
            << joined << error;
        // A rejected case must fill error with a reason, and an accepted one must leave it empty.
        EXPECT_EQ(error.empty(), c.accepted) << joined;
    }
}

TEST(MeterCommand, PublishesEachTickQuietlyWithThePerExecutableSeries) {
    test::FakePlatform platform;
    // An empty allow list is passed, which the option cases above treat as open to everyone.
    MetricsEndpointResult opened = platform.OpenMetricsEndpoint("127.0.0.1:9890", "");
    ASSERT_NE(opened.endpoint, nullptr);
    TestConsole console;
    CliOptions options;
    options.ticks = 2;
    // Quiet mode must leave out empty, which is checked below, while ticks are still published.
    options.quiet = true;
    options.metricsListen = "127.0.0.1:9890";
    options.metricsExecutables = 3;
    ASSERT_EQ(RunMeter(options, platform, TallyvaneConfig(), Localizer(), console.console,
                       opened.endpoint.get()),
              kExitOk)
        << console.Err();
    EXPECT_EQ(console.Out(), "");
    // The fake keeps one published snapshot per tick, so two ticks give two entries.
    ASSERT_EQ(platform.publishedMetrics->size(), 2u);
    // The accounting runs for the series even though no table was asked for.
    bool perExecutable = false;
    // Only the last snapshot is searched for the per-executable family.
    for (const MetricFamily& family : *platform.publishedMetrics->back()) {
        perExecutable |= family.name == "tallyvane_process_bytes_total";
    }
    EXPECT_TRUE(perExecutable);
}

// A history file in a home of its own, with bytes on chosen days (UTC).
class HistoryCommand : public ::testing::Test {
  protected:
    // The fake host's home is the temporary directory, so RunHistory looks for the same file that
    // SetUp fills.
    void SetUp() override {
        host_.homeDir = home_.WideDir();
        HistoryOpenResult opened =
            OpenHistoryStore(home_.WideDir() + kHistoryFileName, HistoryAccess::kRecord);
        // Only the unavailable problem skips the test; any other open failure fails at the
        // assertion below.
        if (opened.error.problem == HistoryProblem::kUnavailable) {
            GTEST_SKIP() << "this build keeps no usage history (it has no SQLite)";
        }
        ASSERT_TRUE(opened.store);
        // 2024-04-30, May 10, May 20 (a Monday) and May 22 at noon.
        const struct {
            std::int64_t day;
            std::uint64_t down;
            const char* executable;
        } days[] = {{19843, 8000, "apt"},
                    {19853, 4000, "apt"},
                    {19863, 2000, "curl"},
                    {19865, 1000, "cu\trl"}};
        for (const auto& d : days) {
            HistoryBatch batch;
            // For day 19865: 19865 * 86400 + 43200 = 1716379200, noon UTC.
            const std::int64_t noon = d.day * 86400 + 43200;
            // IPv4 gets down and down/10 up, and IPv6 gets down/100 and nothing up. For 1000 bytes
            // that is 1000/100 plus 10/0, which makes the 1010/100 of the Today row.
            batch.internet[{noon, "eth0", kFamilyIpv4}] = {d.down, d.down / 10};
            batch.internet[{noon, "eth0", kFamilyIpv6}] = {d.down / 100, 0};
            // Executables get only the IPv4-sized amounts, so an executable's total (1000) differs
            // from the internet total for that day (1010).
            batch.executables[{noon, d.executable}] = {d.down, d.down / 10};
            batch.latest = noon;
            EXPECT_TRUE(opened.store->Write(batch).ok());
        }
    }

    // Parses args as a command line, runs the history command with the real store opener and the
    // fixed clock kNow, keeps err in errors_ and returns out.
    std::string Run(std::vector<const char*> args, int expected = kExitOk) {
        args.insert(args.begin(), "tallyvane-cli");
        CliOptions options;
        std::string error;
        EXPECT_TRUE(ParseCliOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()),
                                    options, error))
            << error;
        TestConsole console;
        EXPECT_EQ(RunHistory(options, host_, config_, Localizer(), console.console,
                             OpenHistoryStore, kNow),
                  expected)
            << console.Err();
        errors_ = console.Err();
        return console.Out();
    }

    // 19865 * 86400 + 64800 = 1716400800, six hours after the last noon write.
    static constexpr std::int64_t kNow = 19865 * 86400 + 64800;  // 2024-05-22 18:00 UTC
    test::TempDir home_;
    test::FakeHost host_;
    TallyvaneConfig config_;
    std::string errors_;
};

TEST_F(HistoryCommand, TodayThisWeekAndThisMonthAndTheMonthsExecutables) {
    // One MB is reported as a limit of 1000000 bytes, and 7770 of 1000000 rounds down to 0%.
    config_.m_llMonthlyLimitMB = 1;
    // Today is May 22 alone: 1010/100. The week from Monday May 20 adds 2020/200 to that, giving
    // 3030/300. The month adds May 10's 4040/400, giving 7070/700; April 30 is left out. The
    // executables are sorted by size, and the tab in "cu\trl" is escaped.
    EXPECT_EQ(Run({"--history"}),
              "\tDownloaded\tUploaded\tTotal\n"
              "Today\t1.010KB\t100Bytes\t1.110KB\n"
              "This week\t3.030KB\t300Bytes\t3.330KB\n"
              "This month\t7.070KB\t700Bytes\t7.770KB\n"
              "This month: 7.770KB / 1.000MB (0%)\n"
              "\n"
              "Name\tDownloaded\tUploaded\tTotal\n"
              "apt\t4.000KB\t400Bytes\t4.400KB\n"
              "curl\t2.000KB\t200Bytes\t2.200KB\n"
              "cu\\trl\t1.000KB\t100Bytes\t1.100KB\n");
    EXPECT_EQ(errors_, "");
    const std::string json = Run({"--history", "--json"});
    // JSON also splits each period by family: the 1010 down is 1000 over IPv4 plus 10 over IPv6.
    EXPECT_NE(json.find("\"today\":{\"from\":\"2024-05-22\",\"down\":1010,\"up\":100,"
                        "\"down_ipv4\":1000,\"up_ipv4\":100,\"down_ipv6\":10,\"up_ipv6\":0}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"month\":{\"from\":\"2024-05-01\",\"down\":7070,"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"limit\":1000000}"), std::string::npos) << json;
}

TEST_F(HistoryCommand, DaysMonthsHoursAndExecutablesFromADate) {
    // Every day from --since to today gets a row, so May 21 appears with zeros, and total sums the
    // rows.
    const std::string days = Run({"--history", "days", "--since", "2024-05-20", "--json"});
    EXPECT_EQ(
        days,
        "{\"view\":\"days\",\"from\":\"2024-05-20\",\"to\":\"2024-05-22\",\"rows\":["
        "{\"date\":\"2024-05-20\",\"down\":2020,\"up\":200,\"down_ipv4\":2000,\"up_ipv4\":200,"
        "\"down_ipv6\":20,\"up_ipv6\":0},"
        "{\"date\":\"2024-05-21\",\"down\":0,\"up\":0,\"down_ipv4\":0,\"up_ipv4\":0,"
        "\"down_ipv6\":0,\"up_ipv6\":0},"
        "{\"date\":\"2024-05-22\",\"down\":1010,\"up\":100,\"down_ipv4\":1000,\"up_ipv4\":100,"
        "\"down_ipv6\":10,\"up_ipv6\":0}],"
        "\"total\":{\"down\":3030,\"up\":300,\"down_ipv4\":3000,\"up_ipv4\":300,"
        "\"down_ipv6\":30,\"up_ipv6\":0}}\n");
    // April is 8000 + 80 = 8080 down and 800 up. The total row is 8080 + 7070 = 15150 down and
    // 1500 up, for 16650 overall.
    EXPECT_EQ(Run({"--history", "months"}),
              "Month\tDownloaded\tUploaded\tTotal\n"
              "2024-04\t8.080KB\t800Bytes\t8.880KB\n"
              "2024-05\t7.070KB\t700Bytes\t7.770KB\n"
              "Total\t15.150KB\t1.500KB\t16.650KB\n");
    // The last two days by the hour: bytes at noon on the 22nd.
    EXPECT_EQ(Run({"--history", "hours"}),
              "Hour\tDownloaded\tUploaded\tTotal\n"
              "2024-05-22 12:00\t1.010KB\t100Bytes\t1.110KB\n"
              "Total\t1.010KB\t100Bytes\t1.110KB\n");
    // apt sums April 30 and May 10: 8000 + 4000 = 12000 down and 1200 up. JSON escapes the tab as
    // \t.
    const std::string executables =
        Run({"--history", "executables", "--since", "2024-04-01", "--json"});
    EXPECT_EQ(executables,
              "{\"view\":\"executables\",\"from\":\"2024-04-01\",\"to\":\"2024-05-22\","
              "\"executables\":[{\"name\":\"apt\",\"down\":12000,\"up\":1200},"
              "{\"name\":\"curl\",\"down\":2000,\"up\":200},"
              "{\"name\":\"cu\\trl\",\"down\":1000,\"up\":100}]}\n");
}

TEST_F(HistoryCommand, NothingRecordedYetIsAllNaughtAndAFileNotOursFails) {
    // Without a file, the months view still gives a zero row for the current month and exits OK,
    // with a notice on err.
    std::filesystem::remove(home_.File("history.sqlite"));
    const std::string months = Run({"--history", "months", "--json"});
    EXPECT_NE(months.find("\"rows\":[{\"month\":\"2024-05\",\"date\":\"2024-05-01\",\"down\":0,"),
              std::string::npos)
        << months;
    EXPECT_EQ(errors_, "tallyvane-cli: No usage history has been recorded yet.\n");
    EXPECT_FALSE(std::filesystem::exists(home_.File("history.sqlite")));  // not made by reading

    // 2048 'z' bytes are not a database header, so the command fails and writes nothing to out;
    // rfind at 0 checks that errors_ starts with the message.
    home_.WriteFile("history.sqlite", std::string(2048, 'z'));
    EXPECT_EQ(Run({"--history"}, kExitFailed), "");
    EXPECT_EQ(errors_.rfind("tallyvane-cli: The usage history file is not a database", 0), 0u)
        << errors_;
}

TEST(TextEscape, OnlyWhatCanBreakOrFakeALineIsEscaped) {
    EXPECT_EQ(EscapeControls(L"firefox-esr"), L"firefox-esr");
    EXPECT_EQ(EscapeControls(L"互联网 流量.bin"), L"互联网 流量.bin");
    // Backslash is doubled, tab, CR and LF become letter escapes, and DEL and U+0085 become \x
    // escapes; the plain ASCII and CJK names above pass unchanged.
    EXPECT_EQ(EscapeControls(L"a\\b\tc\rd\n\x7F\x85"), L"a\\\\b\\tc\\rd\\n\\x7F\\x85");
    EXPECT_EQ(EscapeControls(L"\x2066x\x2069"), L"\\u{2066}x\\u{2069}");
}

TEST(EndProcessCommand, RefusesItsOwnProcessAndSaysWhenTheProcessHadExited) {
    struct Case {
        const char* what;
        std::uint32_t pid;
        bool exited;
        const char* message;
    };
    const Case cases[] = {
        {"own process", 4000000, false, "That is this program's own process; it is not ended."},
        {"exited, not collected", 1234, true, "The process had already exited."},
        {"gone", 999, false, "Maybe the process was exited."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakePlatform platform;
        // The first case expects the command to take pid 4000000 as its own and refuse it before
        // anything else.
        platform.processes.Set(4000000, L"tallyvane-cli");
        platform.processes.Set(1234, L"sleep");
        if (c.exited) {
            // A pid on the exited list is one whose process has exited but is still listed, which
            // gives the "already exited" message.
            platform.control.exited.push_back(c.pid);
        }
        TestConsole console;
        CliOptions options;
        options.endPid = c.pid;
        options.yes = true;
        EXPECT_EQ(RunEndProcess(options, platform, Localizer(), console.console), kExitFailed);
        EXPECT_EQ(console.Err(), std::string(c.message) + "\n");
        // In every case nothing is ended, whatever the reason for refusing.
        EXPECT_TRUE(platform.control.ended.empty());
    }
}

TEST(EndProcessCommand, AsksOnTheTerminalAndEndsOnYes) {
    // "y" ends the process and exits OK; "n" and an empty answer (end of input) decline and exit
    // failed.
    for (const auto& [answer, ended] : {std::pair{"y\n", true}, {"n\n", false}, {"", false}}) {
        SCOPED_TRACE(answer);
        test::FakePlatform platform;
        platform.processes.Set(1234, L"sl\teep");
        TestConsole console(answer);
        CliOptions options;
        options.endPid = 1234;
        EXPECT_EQ(RunEndProcess(options, platform, Localizer(), console.console),
                  ended ? kExitOk : kExitFailed);
        // The prompt quotes the escaped name, and rfind at 0 checks that out begins with it.
        EXPECT_EQ(console.Out().rfind("Are you sure to kill the process:\"sl\\teep\"? [y/N] ", 0),
                  0u)
            << console.Out();
        // Exactly one end request is recorded on yes and none otherwise.
        EXPECT_EQ(platform.control.ended.size(), ended ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tv::cli
