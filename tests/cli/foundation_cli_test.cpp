// tallyvane-cli end to end: the log it leaves, and --log-level against a
// running logger. Each run uses its own home and its own level block name.
#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "base/wide_text.h"
#include "log/logger.h"
#include "platform/system_platform.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// The real platform's services, built once for this program.
SystemPlatform& System() {
    // A function-local static, so it is constructed on the first call and every test in this
    // program then shares the same object.
    static SystemPlatform platform;
    return platform;
}

// Each test gets a fresh temporary home and a level block name of its own, and the child sees only
// the variables that Run hands it.
class FoundationCli : public ::testing::Test {
  protected:
    // The name is "tvtest_cli_" followed by test::UniqueSuffix(), so two tests never meet in the
    // same block.
    FoundationCli() : shmName_("tvtest_cli_" + test::UniqueSuffix()) {
        // Extra variables given to a child do not override inherited ones.
        ::unsetenv("TALLYVANE_HOME");
        ::unsetenv("TALLYVANE_LOG_SHM");
    }

    // Uses the fixture's own block name; the two-argument overload lets a test pass a name that
    // cannot be used.
    test::ProcessResult Run(const std::vector<std::string>& args) { return Run(args, shmName_); }
    test::ProcessResult Run(const std::vector<std::string>& args, const std::string& shmName) {
        // The built-in CLI path is argv[0], and the test's arguments follow it in order.
        std::vector<std::string> argv{TALLYVANE_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child's home is the fixture's temporary directory, so log1.txt and the settings
        // files land where the test reads them.
        auto child = test::ChildProcess::Start(
            argv, {"TALLYVANE_HOME=" + home_.Path().string(), "TALLYVANE_LOG_SHM=" + shmName});
        // EXPECT rather than ASSERT because this function returns a value; on a failed start the
        // default ProcessResult comes back and the caller's checks fail on its empty fields.
        EXPECT_NE(child, nullptr);
        // Waits with a limit of 30000.
        return child ? child->Wait(30000) : test::ProcessResult{};
    }

    test::TempDir home_;
    std::string shmName_;
};

// --version prints the version and exits 0, and it still leaves a complete log: the start lines
// first and the exit line somewhere after them.
TEST_F(FoundationCli, VersionLeavesLog1WithMarkBannerAndStartLine) {
    const test::ProcessResult result = Run({"--version"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, std::string("tallyvane-cli ") + TALLYVANE_VERSION + "\n");
    const std::string bytes = home_.ReadFile("log1.txt");
    ASSERT_GE(bytes.size(), 2u);
    // The first two bytes must be the UTF-16 little-endian byte order mark.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // The mark is dropped before the rest is decoded as UTF-16LE and turned into UTF-8 for the
    // regex.
    const std::string text = ToUtf8(test::FromUtf16LeBytes(bytes.substr(2)));
    // The log starts with a blank line and the banner, then a timestamped start line. Its fraction
    // is three characters wide, with the first two allowed to be spaces, so "  7", " 42" and "123"
    // all match.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("^\r\nRunnel Logger    Version 1\\.1 \r\n"
                         "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.[ \\d]{2}\\d "
                         "Info:Runnel logger start up\\.\r\n")))
        << text;
    EXPECT_NE(text.find("Info:Runnel logger has exited.\r\n"), std::string::npos) << text;
}

// An unusable block name is only a warning: the run still exits 0, and the warning goes to
// standard error and into the log.
TEST_F(FoundationCli, ALevelBlockNameThatCannotBeUsedIsSaidOnStandardErrorAndInTheLog) {
    const std::string expected = "TALLYVANE_LOG_SHM cannot name a shared level block";
    // The three names are one with a parent-directory step, one with a space, and one of 201
    // characters.
    for (const std::string& bad :
         {std::string("../etc"), std::string("a b"), std::string(201, 'x')}) {
        const test::ProcessResult result = Run({"--version"}, bad);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_NE(result.errors.find(expected), std::string::npos) << bad << ": " << result.errors;
        const std::string bytes = home_.ReadFile("log1.txt");
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_NE(ToUtf8(test::FromUtf16LeBytes(bytes.substr(2))).find("Warning:" + expected),
                  std::string::npos);
        // The setting command says the same before it goes on.
        const test::ProcessResult set = Run({"--log-level", "3"}, bad);
        // --log-level must give the same warning on standard error before it acts.
        EXPECT_NE(set.errors.find(expected), std::string::npos) << set.errors;
    }
    // A usable name is taken without a word.
    EXPECT_EQ(Run({"--version"}).errors.find(expected), std::string::npos);
}

// Out of range, negative, non-numeric, empty and trailing junk each give exit code 2 and a message
// naming the range.
TEST_F(FoundationCli, LogLevelRejectsWhatIsNotALevel) {
    for (const char* level : {"6", "-1", "abc", "", "3x"}) {
        const test::ProcessResult result = Run({"--log-level", level});
        EXPECT_EQ(result.exitCode, 2) << level;
        EXPECT_NE(result.errors.find("0 to 5"), std::string::npos) << result.errors;
    }
    // A --log-level with no value at all is also a usage error.
    EXPECT_EQ(Run({"--log-level"}).exitCode, 2);
}

// With no logger holding the block, exit code 1 and no block or log left behind.
TEST_F(FoundationCli, LogLevelWithoutARunningProgramSaysSoAndCreatesNothing) {
    const test::ProcessResult result = Run({"--log-level", "3"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find("no running Tallyvane"), std::string::npos) << result.errors;
    // A null result means the CLI did not create the block under the fixture's name.
    EXPECT_EQ(System().GetHost().OpenSharedMemory(FromUtf8(shmName_)), nullptr);
    EXPECT_TRUE(home_.ReadFile("log1.txt").empty());  // setting a level logs nothing here
}

// An in-process Logger owns the block under the fixture's name, and the CLI writes level 4 into it
// from a separate process.
TEST_F(FoundationCli, LogLevelReachesARunningLogger) {
    test::TempDir programHome;
    LoggerOptions options;
    options.directory = programHome.WideDir();
    options.sharedMemoryName = FromUtf8(shmName_);
    // A short tick, so the logger sees the new level soon after the CLI writes it.
    options.tickPeriod = std::chrono::milliseconds(10);
    Logger program(System().GetHost(), options);
    program.Start();

    const test::ProcessResult result = Run({"--log-level", "4"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The level arrives asynchronously, so poll every 5 ms for up to 10 seconds instead of
    // checking once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (program.Threshold() != 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(program.Threshold(), 4);
    // Stop comes before the settings file is read, and the new level is expected there as
    // LogLevel=4.
    program.Stop();
    EXPECT_NE(programHome.ReadFile("RunnelLog.ini").find("LogLevel=4"), std::string::npos);
    // The program was the last holder: its block is gone with it.
    EXPECT_EQ(System().GetHost().OpenSharedMemory(FromUtf8(shmName_)), nullptr);
}

// Directories sit where config.ini and RunnelLog.ini would be, and the CLI must run on its
// defaults rather than fail.
TEST_F(FoundationCli, DirectoriesWhereTheSettingsFilesShouldBeMeanTheDefaults) {
    std::filesystem::create_directory(home_.Path() / "config.ini");
    std::filesystem::create_directory(home_.Path() / "RunnelLog.ini");
    const test::ProcessResult result = Run({"--sockets"});
    // Signal 0 means no signal ended the child.
    EXPECT_EQ(result.signal, 0) << result.errors;
    EXPECT_NE(result.exitCode, 134);
    // The socket table's header shows that the command ran to its output.
    EXPECT_NE(result.output.find("Process Name\tProtocol"), std::string::npos) << result.output;
    // It ended cleanly: its level block is gone with it.
    EXPECT_EQ(System().GetHost().OpenSharedMemory(FromUtf8(shmName_)), nullptr);
}

}  // namespace
}  // namespace tv
