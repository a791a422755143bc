/*
 * Tests Logger through the LoggerTest fixture: its pending text, threshold, settings file, ring of
 * log files, shared-memory level block, background rounds, stop limit and writes from many
 * threads. A logger from Make() has threshold LOG_LEVEL_INFO until settings are loaded. Start()
 * reads RunnelLog.ini, fills the level block with the loaded level and opens a log file. Rounds
 * follow the block's level, write it into RunnelLog.ini and write pending text. Stop() writes an
 * exit line. Several tests call steps such as OpenLogFile, LoadLogSettings and ReadSharedLogLevel
 * directly, without a thread.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger_fixture.h"

namespace tv {
namespace {

using test::Eventually;
using test::LoggerTest;

// This pattern is a date and time, then milliseconds written as two characters that are each a
// space or a digit, then a digit, then a space. It matches the right-aligned form, e.g. ". 45 " or
// ".  7 ".
constexpr const char* kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.[ \d]{2}\d )";

TEST_F(LoggerTest, FirstStartInAnEmptyHomeWritesMarkBannerAndStartLine) {
    Logger& logger = Make();
    // With no file open yet, this line waits in the pending text and becomes the very first line
    // of the file, ahead of the banner.
    logger.WriteLogLine(LOG_LEVEL_WARNING, L"logged before the start", false);
    logger.Start();
    logger.Stop();

    const std::string text = ToUtf8(LogText());
    // The banner is an empty line, then "Runnel Logger    Version 1.1 " with its trailing space,
    // then the timestamped start-up line.
    const std::regex expected(std::string("^") + kStamp +
                              "Warning:logged before the start\r\n"
                              "\r\nRunnel Logger    Version 1\\.1 \r\n" +
                              kStamp + "Info:Runnel logger start up\\.\r\n");
    EXPECT_TRUE(std::regex_search(text, expected)) << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(std::string(kStamp) + "Info:Runnel logger has exited\\.\r\n$")))
        << text;
    EXPECT_EQ(logger.State(), WriterState::kExited);

    // Lines after the stop are dropped.
    const std::string before = dir_.ReadFile("log1.txt");
    // After Stop even a line asking to be written at once returns false, and the file stays byte
    // for byte the same.
    EXPECT_FALSE(logger.WriteLogLine(LOG_LEVEL_ERROR, L"too late", true));
    EXPECT_EQ(dir_.ReadFile("log1.txt"), before);
}

TEST_F(LoggerTest, ThresholdFiltersLevels) {
    struct Case {
        int threshold;
        bool debug, info, warning, error;
    };
    // A line passes when its level is at least the threshold. Thresholds 0 and 1 let every level
    // through. At 2 debug lines are cut, at 4 only errors pass, and at 5 nothing is written, not
    // even errors.
    const Case cases[] = {
        {0, true, true, true, true},     {1, true, true, true, true},
        {2, false, true, true, true},    {4, false, false, false, true},
        {5, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh logger, because Make replaces the previous one.
        Logger& logger = Make();
        EXPECT_EQ(logger.Threshold(), LOG_LEVEL_INFO);  // before anything is loaded
        logger.SetLogLevel(c.threshold);
        EXPECT_EQ(logger.WriteLogLine(LOG_LEVEL_DEBUG, L"x", false), c.debug) << c.threshold;
        EXPECT_EQ(logger.WriteLogLine(LOG_LEVEL_INFO, L"x", false), c.info) << c.threshold;
        EXPECT_EQ(logger.WriteLogLine(LOG_LEVEL_WARNING, L"x", false), c.warning) << c.threshold;
        EXPECT_EQ(logger.WriteLogLine(LOG_LEVEL_ERROR, L"x", false), c.error) << c.threshold;
        EXPECT_FALSE(
            logger.WriteLogLine(LOG_LEVEL_ERROR, L"", false));  // an empty text adds nothing
    }
}

TEST_F(LoggerTest, PendingTextIsWrittenOnlyOncePast3073Characters) {
    Logger& logger = Make();
    logger.Start();
    // Start has already written the banner and start line, and it may have left some text pending.
    // fileBefore and pending are measured after that.
    const std::size_t fileBefore = dir_.ReadFile("log1.txt").size();
    const std::size_t pending = logger.PendingChars();
    // The timestamp is 24 characters: a 10-character date, a space, an 8-character time, a dot, 3
    // millisecond characters and a space.
    const std::size_t overhead = 24 + 5 + 2;  // timestamp, "Info:", CR LF
    ASSERT_LT(pending + overhead, 3073u);

    // The line is sized so that the pending text comes to exactly 3073 characters. At that size
    // nothing is written yet.
    logger.WriteLogLine(LOG_LEVEL_INFO, std::wstring(3073 - pending - overhead, L'a'), false);
    EXPECT_EQ(logger.PendingChars(), 3073u);
    EXPECT_EQ(dir_.ReadFile("log1.txt").size(), fileBefore);

    logger.WriteLogLine(LOG_LEVEL_INFO, L"b", false);
    EXPECT_EQ(logger.PendingChars(), 0u);
    // "b" makes a 32-character line. Together the two lines come to 3105 characters, all written
    // at once, at two bytes each in UTF-16LE.
    EXPECT_EQ(dir_.ReadFile("log1.txt").size(), fileBefore + 2 * (3073 + overhead + 1));
    logger.Stop();
}

TEST_F(LoggerTest, RingKeepsFilesForThreeOpeningsThenEmptiesEachNext) {
    // Both files start with the FF FE mark. big is 2002 bytes, over the 1000-byte limit set below,
    // while small is well under it.
    const std::string big = "\xFF\xFE" + std::string(2000, 'o');
    const std::string small = "\xFF\xFE" + test::Utf16LeBytes(L"small\r\n");
    dir_.WriteFile("log1.txt", big);
    dir_.WriteFile("log2.txt", small);
    {
        // log1 too long, log2 short: the run continues log2.
        Logger& logger = Make();
        logger.SetMaxLogFileLen(1000);
        // In this run a file over the limit is left untouched and the next one is tried.
        // FileCounter is 2 while on log2; later it is 4 on log1 and 5 on log2, one count for each
        // file stepped to.
        EXPECT_EQ(logger.OpenLogFile(), 1);
        EXPECT_EQ(logger.FileCounter(), 2);
        // Passing true writes the line at once, so log2 can be checked straight away, appended
        // after its old content.
        logger.WriteLogLine(LOG_LEVEL_INFO, L"into log2", true);
        EXPECT_EQ(dir_.ReadFile("log1.txt"), big);
        EXPECT_NE(LogText("log2.txt").find(L"small\r\n"), std::wstring::npos);
        EXPECT_NE(LogText("log2.txt").find(L"Info:into log2\r\n"), std::wstring::npos);
    }
    // Together with log1, all three files are now over the limit.
    dir_.WriteFile("log2.txt", big);
    dir_.WriteFile("log3.txt", big);
    Logger& logger = Make();
    logger.SetMaxLogFileLen(1000);
    // All three too long: the fourth opening of the run starts log1 afresh.
    EXPECT_EQ(logger.OpenLogFile(), 1);
    EXPECT_EQ(logger.FileCounter(), 4);
    // log1 is emptied down to its two-byte mark. log2 and log3, not reached by this opening, keep
    // their contents.
    EXPECT_EQ(dir_.ReadFile("log1.txt"), "\xFF\xFE");  // idle: no banner in the file
    EXPECT_EQ(dir_.ReadFile("log2.txt"), big);
    EXPECT_EQ(dir_.ReadFile("log3.txt"), big);

    // Once log1 is full again the next opening empties log2 before using it.
    logger.WriteLogLine(LOG_LEVEL_INFO, std::wstring(600, L'x'), true);
    EXPECT_EQ(logger.OpenLogFile(), 1);
    EXPECT_EQ(logger.FileCounter(), 5);
    EXPECT_EQ(LogText("log2.txt"), kLogBanner);  // open: the banner starts the new file
    EXPECT_EQ(dir_.ReadFile("log3.txt"), big);
    // A file that is short enough is kept.
    EXPECT_EQ(logger.OpenLogFile(), 1);
    EXPECT_EQ(logger.FileCounter(), 5);
}

TEST_F(LoggerTest, RunnelLogIniValidation) {
    struct Case {
        const char* ini;
        int threshold;
        int maxLength;
        const wchar_t* error;  // nullptr: no error line
    };
    // A missing file gives threshold 2 and the default length. Section and key names match in any
    // case. LogLevel must be 0 to 5 and MaxLogFileLen 30721 to 1073741824. A value outside its
    // range, 99999999999 included, keeps that setting's default and adds an error line.
    const Case cases[] = {
        {"", 2, kDefaultMaxLogFileLen, nullptr},
        {"[RunnelLog]\nLogLevel=0\nMaxLogFileLen=30721\n", 0, 30721, nullptr},
        {"[runnellog]\nloglevel=4\nmaxlogfilelen=1073741824\n", 4, 1073741824, nullptr},
        {"[RunnelLog]\nLogLevel=5\n", 5, kDefaultMaxLogFileLen, nullptr},  // logging off
        {"[RunnelLog]\nLogLevel=6\n", 2, kDefaultMaxLogFileLen, L"Error! 日志级别配置非法。"},
        {"[RunnelLog]\nLogLevel=-1\n", 2, kDefaultMaxLogFileLen, L"Error! 日志级别配置非法。"},
        {"[RunnelLog]\nMaxLogFileLen=30720\n", 2, kDefaultMaxLogFileLen,
         L"Error! 最大文件长度配置非法。"},
        {"[RunnelLog]\nMaxLogFileLen=1073741825\n", 2, kDefaultMaxLogFileLen,
         L"Error! 最大文件长度配置非法。"},
        {"[RunnelLog]\nMaxLogFileLen=99999999999\n", 2, kDefaultMaxLogFileLen,
         L"Error! 最大文件长度配置非法。"},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        // Each case gets its own directory, so no settings or log file carries over. The settings
        // are read from options_.directory, which is set before Make.
        options_.directory = home.WideDir();
        home.WriteFile("RunnelLog.ini", c.ini);
        Logger& logger = Make();
        logger.Start();
        EXPECT_EQ(logger.Threshold(), c.threshold) << c.ini;
        EXPECT_EQ(logger.MaxLogFileLen(), c.maxLength) << c.ini;
        logger.Stop();
        const std::string bytes = home.ReadFile("log1.txt");
        const std::wstring text = test::FromUtf16LeBytes(bytes.substr(2));
        // Checking the shared part of both error texts also proves that valid cases write no error
        // line at all.
        EXPECT_EQ(text.find(L"配置非法") != std::wstring::npos, c.error != nullptr) << c.ini;
        if (c.error != nullptr) {
            EXPECT_NE(text.find(c.error), std::wstring::npos) << c.ini;
        }
        EXPECT_EQ(home.ReadFile("RunnelLog.ini"), c.ini);  // loading never writes
    }
}

TEST_F(LoggerTest, EveryLevelTheBlockSetsIsTheLevelOfTheNextStart) {
    options_.tickPeriod = std::chrono::milliseconds(5);
    for (const wchar_t* level : {L"0", L"3", L"5"}) {
        Logger& running = Make();
        running.Start();
        // With rounds every 5 ms, a level written into the block soon reaches the running logger
        // and then the settings file.
        host_.WriteBlockText(options_.sharedMemoryName, level);
        ASSERT_TRUE(Eventually([&] { return running.Threshold() == std::stoi(level); }));
        ASSERT_TRUE(Eventually([&] {
            return dir_.ReadFile("RunnelLog.ini").find("LogLevel=" + ToUtf8(level)) !=
                   std::string::npos;
        }));
        running.Stop();
        Logger& next = Make();
        next.Start();
        // The next logger reads the level back from RunnelLog.ini, which shows the file was
        // written with a value it accepts, 5 included.
        EXPECT_EQ(next.Threshold(), std::stoi(level));
        next.Stop();
    }
    // All loggers share dir_'s log1.txt, so one search covers every start.
    EXPECT_EQ(LogText().find(L"配置非法"), std::wstring::npos);
}

// A settings file that cannot be replaced for a while (on Windows, any reader
// without delete sharing) holds a level change back; it is not lost.
TEST_F(LoggerTest, ALevelTheSettingsFileCouldNotTakeIsWrittenByALaterRound) {
    options_.tickPeriod = std::chrono::milliseconds(5);
    // A directory stands where the settings file goes, so every attempt to write the file fails.
    std::filesystem::create_directory(dir_.File("RunnelLog.ini"));  // no file can replace it
    Logger& running = Make();
    running.Start();
    host_.WriteBlockText(options_.sharedMemoryName, L"4");
    // The threshold changes at once, even though the file cannot take the level yet.
    ASSERT_TRUE(Eventually([&] { return running.Threshold() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few rounds fail
    std::filesystem::remove(dir_.File("RunnelLog.ini"));
    // Once the directory is gone, a later round writes the level it kept.
    EXPECT_TRUE(Eventually(
        [&] { return dir_.ReadFile("RunnelLog.ini").find("LogLevel=4") != std::string::npos; }));
    running.Stop();
}

TEST_F(LoggerTest, WithoutAHomeTheSettingsAreSkippedWithTheirErrorLine) {
    struct Case {
        std::wstring directory;
        const wchar_t* error;
    };
    // The log files themselves then go to the working directory: only the
    // settings step is looked at here.
    const Case cases[] = {{L"", L"GetModuleFileName失败。"},
                          {L"no-separator", L"GetModuleFileName取得信息异常。"}};
    for (const auto& c : cases) {
        options_.directory = c.directory;
        Logger& logger = Make();
        logger.SetLogLevel(1);  // lets the error line through; keeps it pending
        const std::size_t before = logger.PendingChars();
        logger.LoadLogSettings();
        // Each failure adds exactly one error line: the 24-character stamp, the 7-character
        // "Error! ", the message and CR LF.
        EXPECT_EQ(logger.PendingChars() - before, 24 + 7 + std::wstring(c.error).size() + 2);
        // The length keeps its default, since no settings file was read.
        EXPECT_EQ(logger.MaxLogFileLen(), kDefaultMaxLogFileLen);
    }
}

TEST_F(LoggerTest, SharedLevelReachesTheRunningLoggerAndRunnelLogIni) {
    options_.tickPeriod = std::chrono::milliseconds(5);
    Logger& logger = Make();
    logger.Start();
    ASSERT_NE(host_.Block(options_.sharedMemoryName), nullptr);
    host_.WriteBlockText(options_.sharedMemoryName, L"4");
    ASSERT_TRUE(Eventually([&] { return logger.Threshold() == 4; }));
    ASSERT_TRUE(Eventually([&] {
        // The file is rewritten whole: the section, the new level and the length in effect.
        return dir_.ReadFile("RunnelLog.ini") ==
               "[RunnelLog]\nLogLevel=4\nMaxLogFileLen=104857600\n";
    }));
    // Warning is below threshold 4 and is dropped; the error passes.
    EXPECT_FALSE(logger.WriteLogLine(LOG_LEVEL_WARNING, L"dropped", false));
    EXPECT_TRUE(logger.WriteLogLine(LOG_LEVEL_ERROR, L"kept", false));
    logger.Stop();
    EXPECT_EQ(LogText().find(L"dropped"), std::wstring::npos);
    EXPECT_NE(LogText().find(L"Error! kept\r\n"), std::wstring::npos);
}

TEST_F(LoggerTest, AProgramsTicksRunTheRoundsOnTheirOwnThread) {
    // A round every 10 periods: a second of them, so that the thread's own
    // first round comes after the test has run them itself.
    options_.tickPeriod = std::chrono::milliseconds(100);
    Logger& logger = Make();
    logger.Start();
    // Housekeep returns true only when it ran a round, on the calling thread; the 100 ms period
    // keeps the logger's own thread from getting there first.
    EXPECT_FALSE(logger.Housekeep());  // not due yet
    logger.WriteLogLine(LOG_LEVEL_ERROR, L"waits for a round", false);
    host_.WriteBlockText(options_.sharedMemoryName, L"3");
    const auto thread = std::this_thread::get_id();
    bool ran = false;
    // Housekeep is polled until one call runs a round. ran stays true afterwards, so Eventually
    // stops on the first success.
    ASSERT_TRUE(Eventually([&] {
        ran = ran || logger.Housekeep();
        return ran;
    }));
    EXPECT_EQ(std::this_thread::get_id(), thread);
    // The round wrote the pending text and followed the shared level.
    EXPECT_NE(LogText().find(L"Error! waits for a round\r\n"), std::wstring::npos);
    EXPECT_EQ(logger.Threshold(), 3);
    EXPECT_FALSE(logger.Housekeep());  // the next is a round later
    logger.Stop();
    EXPECT_FALSE(logger.Housekeep());  // nothing after the stop
}

TEST_F(LoggerTest, ABlockMadeTooSmallFromOutsideIsIgnored) {
    Logger& logger = Make();
    logger.SetLogLevel(3);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}}) {
        // Blocks of 0 or 1 bytes cannot hold even one two-byte character, so the level set earlier
        // stays.
        host_.ResizeBlock(options_.sharedMemoryName, size);
        EXPECT_EQ(logger.ReadSharedLogLevel(), 3) << size;
    }
    host_.ResizeBlock(options_.sharedMemoryName, 2);
    host_.WriteBlockText(options_.sharedMemoryName, L"4");  // "4" without room for its end
    // Two bytes hold just the digit, with no terminator after it, and it is still taken.
    EXPECT_EQ(logger.ReadSharedLogLevel(), 4);
}

// A host whose level block hangs every read while `hold` is set, as a disk
// that stops answering would.
class HangingHost final : public Host {
  public:
    // Everything but shared memory passes through to the FakeHost. Opening a block always yields
    // none, and creating one gives a 1024-byte Block whose reads can be held.
    explicit HangingHost(test::FakeHost& base) : m_base(base) {}
    std::uint32_t TickCount() override { return m_base.TickCount(); }
    std::wstring ExecutablePath() override { return m_base.ExecutablePath(); }
    std::wstring HomeDir() override { return m_base.HomeDir(); }
    std::wstring HomeDirProblem() override { return m_base.HomeDirProblem(); }
    std::uint32_t SystemDefaultLcid() override { return m_base.SystemDefaultLcid(); }
    const TimeZoneRule& LocalTimeZone() override { return m_base.LocalTimeZone(); }
    FileLockAttempt TryLockFile(const std::wstring& path) override {
        return m_base.TryLockFile(path);
    }
    std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring&) override {
        return nullptr;
    }
    std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring&,
                                                          std::size_t) override {
        return std::make_unique<Block>(*this);
    }

    // mutex guards hold and hanging. changed wakes the test when a read starts to hang, and wakes
    // the read when hold is cleared.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool hanging = false;

  private:
    class Block final : public SharedMemoryBlock {
      public:
        explicit Block(HangingHost& host) : m_host(host) {}
        std::size_t Size() override { return 1024; }
        // A read marks itself as hanging only while hold is set. It then waits for hold to clear
        // and returns count zero bytes, which is an empty level.
        std::size_t Read(std::uint8_t* bytes, std::size_t count) override {
            std::unique_lock lock(m_host.mutex);
            m_host.hanging = m_host.hold;
            m_host.changed.notify_all();
            m_host.changed.wait(lock, [this] { return !m_host.hold; });
            m_host.hanging = false;
            std::fill_n(bytes, count, 0);
            return count;
        }
        bool Write(const std::uint8_t*, std::size_t) override { return true; }

      private:
        HangingHost& m_host;
    };
    test::FakeHost& m_base;
};

TEST_F(LoggerTest, AThreadThatHangsDoesNotHangTheStopPastItsLimit) {
    HangingHost host(host_);
    options_.tickPeriod = std::chrono::milliseconds(5);
    // Stop waits at most 50 ms for the thread before it gives up.
    options_.stopLimit = std::chrono::milliseconds(50);
    Logger logger(host, options_);
    logger.Start();
    {
        std::unique_lock lock(host.mutex);
        host.hold = true;
        // This waits until the logger's thread is inside a held read; the 10 seconds only bound
        // the wait if it never gets there.
        ASSERT_TRUE(
            host.changed.wait_for(lock, std::chrono::seconds(10), [&] { return host.hanging; }));
    }
    // Stop returns false because the thread did not end within stopLimit.
    EXPECT_FALSE(logger.Stop());  // the thread is stuck in a round
    {
        std::lock_guard lock(host.mutex);
        host.hold = false;
    }
    host.changed.notify_all();
    // Left to itself, the thread still ends; only then may the logger go.
    EXPECT_TRUE(Eventually([&] { return logger.ThreadEnded(); }));
    EXPECT_EQ(logger.State(), WriterState::kExited);
}

TEST_F(LoggerTest, OnlyASingleDigitFromZeroToFiveIsTakenFromTheBlock) {
    Logger& logger = Make();
    logger.SetLogLevel(3);
    struct Case {
        const wchar_t* text;
        int level;
    };
    // "9" is out of range, "44" has two digits, "3 " has a trailing space and "" is empty. Each of
    // these leaves the level at 3.
    const Case cases[] = {{L"9", 3},  {L"x", 3},  {L"", 3},  {L"44", 3},
                          {L"-1", 3}, {L"3 ", 3}, {L"0", 0}, {L"5", 5}};
    for (const auto& c : cases) {
        host_.WriteBlockText(options_.sharedMemoryName, c.text);
        EXPECT_EQ(logger.ReadSharedLogLevel(), c.level) << std::wstring(c.text).size();
    }
}

TEST_F(LoggerTest, AnExistingBlockIsTakenOverWithTheLoadedLevel) {
    host_.WriteBlockText(options_.sharedMemoryName, L"1");
    dir_.WriteFile("RunnelLog.ini", "[RunnelLog]\nLogLevel=3\n");
    Logger& logger = Make();
    logger.Start();
    const auto block = host_.BlockBytes(options_.sharedMemoryName);
    ASSERT_GE(block.size(), 4u);
    // The loaded level 3 replaces the "1" already in the block: the digit as UTF-16LE, then a
    // two-byte zero terminator.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), std::string("3\0\0\0", 4));
    EXPECT_EQ(logger.Threshold(), 3);
    logger.Stop();
}

TEST_F(LoggerTest, TheTextFoundInAForeignBlockCannotForgeLogLines) {
    // The foreign block holds a level digit, then CR LF and text shaped like a whole log line.
    host_.WriteBlockText(options_.sharedMemoryName, L"1\r\n2026-01-01 00:00:00.  0 Error! forged");
    Logger& logger = Make();
    host_.sharedMemoryFails = true;
    logger.SetLogLevel(1);  // lets the debug line through
    host_.sharedMemoryFails = false;
    logger.ReadSharedLogLevel();  // opens the block and logs what it found
    logger.Start();
    logger.Stop();
    const std::wstring text = LogText();
    // The debug line shows the found text with CR and LF turned into '?' and cut short, here after
    // 16 characters. So the forged line never reaches the file.
    EXPECT_NE(text.find(L"Debug:1??2026-01-01 00\r\n"), std::wstring::npos) << ToUtf8(text);
    EXPECT_EQ(text.find(L"forged"), std::wstring::npos);
}

TEST_F(LoggerTest, WithoutSharedMemoryTheLoadedLevelStillApplies) {
    host_.sharedMemoryFails = true;
    dir_.WriteFile("RunnelLog.ini", "[RunnelLog]\nLogLevel=1\n");
    Logger& logger = Make();
    logger.Start();
    EXPECT_EQ(logger.Threshold(), 1);
    logger.Stop();
    // Failing to create the block is logged as an error, while the level from RunnelLog.ini still
    // applies.
    EXPECT_NE(LogText().find(L"Error! 创建共享内存失败。\r\n"), std::wstring::npos);
}

TEST_F(LoggerTest, UnwritableDirectoryKeepsLinesThenCapsThemAndRecovers) {
    // The log directory lies below a regular file, so nothing can be opened.
    dir_.WriteFile("blocker", "not a directory");
    // The path runs through a regular file, so neither the directory nor a log file can be
    // created.
    options_.directory = dir_.WideDir() + L"blocker/logs/";
    options_.tickPeriod = std::chrono::milliseconds(5);
    // About 40 characters per line makes 200 lines roughly twice this cap, so some lines must be
    // dropped.
    options_.pendingLimitChars = 4000;
    Logger& logger = Make();
    logger.Start();
    // Start leaves the logger in kFailed when no log file opens. WriteLogLine still returns true,
    // since the lines are held as pending text.
    EXPECT_EQ(logger.State(), WriterState::kFailed);
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(logger.WriteLogLine(LOG_LEVEL_INFO, L"line #" + std::to_wstring(i), false));
    }
    EXPECT_LE(logger.PendingChars(), 4000u);

    std::filesystem::remove(dir_.File("blocker"));
    // With a real directory in place, a later round opens log1.txt and writes the kept lines after
    // a warning that counts the dropped ones.
    std::filesystem::create_directories(dir_.File("blocker/logs"));
    const auto logFile = dir_.File("blocker/logs/log1.txt");
    const auto text = [&] {
        const std::string bytes = dir_.ReadFile("blocker/logs/log1.txt");
        return bytes.size() < 2 ? std::wstring() : test::FromUtf16LeBytes(bytes.substr(2));
    };
    ASSERT_TRUE(Eventually([&] { return text().find(L"line #199\r\n") != std::wstring::npos; }))
        << logFile;
    EXPECT_EQ(logger.State(), WriterState::kOpen);
    const std::string written = ToUtf8(text());
    std::smatch notice;
    ASSERT_TRUE(std::regex_search(
        written, notice,
        std::regex("Warning:(\\d+) earlier log lines were dropped because the log file could "
                   "not be written\\.\r\n")))
        << written;
    EXPECT_GT(std::stoi(notice[1]), 0);
    EXPECT_EQ(written.find("line #0\r\n"), std::string::npos);  // the oldest went first
    // What is kept is contiguous and in order.
    const std::size_t first = written.find("line #");
    const int firstKept = std::stoi(written.substr(first + 6));
    for (int i = firstKept; i < 200; ++i) {
        EXPECT_NE(written.find("line #" + std::to_string(i) + "\r\n"), std::string::npos) << i;
    }
    logger.Stop();
}

TEST_F(LoggerTest, LinesFromManyThreadsArriveWholeAndOnce) {
    options_.tickPeriod = std::chrono::milliseconds(2);
    Logger& logger = Make();
    logger.Start();
    // Four threads write 400 lines each, 1600 in all. Each must appear whole, with its stamp and
    // CR LF.
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.WriteLogLine(
                    LOG_LEVEL_WARNING,
                    L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i), false);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    logger.Stop();
    const std::string text = ToUtf8(LogText());
    const std::regex line(std::string(kStamp) + "Warning:thread (\\d) line (\\d+)\r\n");
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it) {
        // insert returns false on a repeat, so a line written twice fails here.
        EXPECT_TRUE(seen.insert((*it)[1].str() + "/" + (*it)[2].str()).second);
    }
    // A line that was cut or mixed with another would not match the pattern and would lower this
    // count.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace tv
