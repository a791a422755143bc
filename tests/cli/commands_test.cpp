// The terminal program's commands against the fake platform: what they write
// and the exit codes, for what the real system rarely does on demand.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/text_escape.h"
#include "support/fake_platform.h"

namespace tv::cli {
namespace {

// A console over temporary files; the answer to a question goes in `in`.
class TestConsole {
  public:
    explicit TestConsole(const std::string& answer = "") {
        console.out = std::tmpfile();
        console.err = std::tmpfile();
        console.in = std::tmpfile();
        std::fputs(answer.c_str(), console.in);
        std::rewind(console.in);
    }
    ~TestConsole() {
        std::fclose(console.out);
        std::fclose(console.err);
        std::fclose(console.in);
    }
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

std::size_t Lines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

TEST(SocketsCommand, UnreadableTablesExitOneWithTheReason) {
    test::FakePlatform platform;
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
    };
    for (const Case& c : cases) {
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
        EXPECT_EQ(error.empty(), c.accepted) << joined;
    }
}

TEST(MeterCommand, PublishesEachTickQuietlyWithThePerExecutableSeries) {
    test::FakePlatform platform;
    MetricsEndpointResult opened = platform.OpenMetricsEndpoint("127.0.0.1:9890", "");
    ASSERT_NE(opened.endpoint, nullptr);
    TestConsole console;
    CliOptions options;
    options.ticks = 2;
    options.quiet = true;
    options.metricsListen = "127.0.0.1:9890";
    options.metricsExecutables = 3;
    ASSERT_EQ(RunMeter(options, platform, TallyvaneConfig(), Localizer(), console.console,
                       opened.endpoint.get()),
              kExitOk)
        << console.Err();
    EXPECT_EQ(console.Out(), "");
    ASSERT_EQ(platform.publishedMetrics->size(), 2u);
    // The accounting runs for the series even though no table was asked for.
    bool perExecutable = false;
    for (const MetricFamily& family : *platform.publishedMetrics->back()) {
        perExecutable |= family.name == "tallyvane_process_bytes_total";
    }
    EXPECT_TRUE(perExecutable);
}

TEST(TextEscape, OnlyWhatCanBreakOrFakeALineIsEscaped) {
    EXPECT_EQ(EscapeControls(L"firefox-esr"), L"firefox-esr");
    EXPECT_EQ(EscapeControls(L"互联网 流量.bin"), L"互联网 流量.bin");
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
        platform.processes.Set(4000000, L"tallyvane-cli");
        platform.processes.Set(1234, L"sleep");
        if (c.exited) {
            platform.control.exited.push_back(c.pid);
        }
        TestConsole console;
        CliOptions options;
        options.endPid = c.pid;
        options.yes = true;
        EXPECT_EQ(RunEndProcess(options, platform, Localizer(), console.console), kExitFailed);
        EXPECT_EQ(console.Err(), std::string(c.message) + "\n");
        EXPECT_TRUE(platform.control.ended.empty());
    }
}

TEST(EndProcessCommand, AsksOnTheTerminalAndEndsOnYes) {
    for (const auto& [answer, ended] : {std::pair{"y\n", true}, {"n\n", false}, {"", false}}) {
        SCOPED_TRACE(answer);
        test::FakePlatform platform;
        platform.processes.Set(1234, L"sl\teep");
        TestConsole console(answer);
        CliOptions options;
        options.endPid = 1234;
        EXPECT_EQ(RunEndProcess(options, platform, Localizer(), console.console),
                  ended ? kExitOk : kExitFailed);
        EXPECT_EQ(console.Out().rfind("Are you sure to kill the process:\"sl\\teep\"? [y/N] ", 0),
                  0u)
            << console.Out();
        EXPECT_EQ(platform.control.ended.size(), ended ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tv::cli
