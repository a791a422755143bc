// The machinery behind the log facility: the pending text, the ring of three
// log files (log1.txt .. log3.txt), the settings file RunnelLog.ini, the level
// shared with other processes through the block "RunnelLogShareMem", and the
// logger thread that flushes, follows the shared level and rotates the files.
//
// One Logger holds all of this state. Each program's main builds one and
// installs it behind the entry points of log.h for its lifetime (LoggerScope);
// tests build their own instances against temporary directories and private
// block names.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tv {

class Host;
class SharedMemoryBlock;

enum class WriterState : int {
    kIdle = 0,      // no file opened yet
    kOpen = 1,      // a log file was opened successfully
    kStopping = 2,  // shutdown requested
    kExited = 3,    // the logger thread has ended
    kFailed = 4,    // opening or writing the log file failed
};

// The banner written once per start: CR LF, name, four spaces, version, space, CR LF.
inline constexpr std::wstring_view kLogBanner = L"\r\nRunnel Logger    Version 1.1 \r\n";
// The pending text is written once it grows beyond this many characters.
inline constexpr std::size_t kLogFlushThresholdChars = 3073;
// While nothing can be written the pending text is held to this size by
// dropping its oldest lines (2 Mi characters, 4 MiB as UTF-16).
inline constexpr std::size_t kLogPendingLimitChars = std::size_t{1} << 21;
inline constexpr int kDefaultMaxLogFileLen = 104857600;  // 100 MiB
inline constexpr int kMinMaxLogFileLen = 30721;
inline constexpr int kMaxMaxLogFileLen = 1073741824;  // 1 GiB

struct LoggerOptions {
    // Directory of the log files and RunnelLog.ini, ending in a separator;
    // empty: the host's home directory when the logger starts.
    std::wstring directory;
    // Name of the shared level block (without any OS prefix).
    std::wstring sharedMemoryName = L"RunnelLogShareMem";
    // Null: the system clock. Gives the timestamps of the lines.
    std::function<std::chrono::system_clock::time_point()> clock;
    std::chrono::milliseconds tickPeriod{300};
    // The wait before a second attempt after a failed file opening.
    std::chrono::milliseconds reopenDelay{3000};
    std::size_t pendingLimitChars = kLogPendingLimitChars;
    // How long Stop waits for the thread to end.
    std::chrono::milliseconds stopLimit{15000};
};

class Logger {
  public:
    // The host gives the home directory and the shared memory; it must
    // outlive the logger.
    explicit Logger(Host& host, LoggerOptions options = {});
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens the first file, writes the banner and the start line, loads
    // RunnelLog.ini, publishes the level and starts the thread. Runs once.
    void Start();
    // Ends and joins the thread, which writes its last line and closes the
    // file. Lines logged afterwards are dropped. False when the thread did
    // not end within stopLimit (a disk that blocks): it is then left to end
    // on its own, and the logger must not be destroyed before it has.
    bool Stop();

    // Appends one composed line (nothing for an empty text) unless the level
    // is below the threshold; writes the pending text when asked to or when it
    // has grown beyond kLogFlushThresholdChars. False when the line was dropped.
    bool WriteLogLine(int level, std::wstring_view text, bool flushNow);

    // Runs the logger's periodic round (the pending text written, the shared
    // level followed, the file checked) on the calling thread when one is
    // due; true when it ran. A program calls it at each of its ticks, so that
    // the logger's thread need not wake for it.
    bool Housekeep();

    int Threshold() const { return m_threshold.load(std::memory_order_relaxed); }
    WriterState State() const { return m_state.load(); }

    // The operations the thread runs, public so tests can drive them directly.
    // OpenLogFile returns 1 when a file is open afterwards, 4 when it failed.
    int OpenLogFile();
    void LoadLogSettings();
    bool SaveLogSettings();
    int ReadSharedLogLevel();
    void SetLogLevel(int level);

    // Whether the thread has ended (after a Stop that gave up waiting).
    bool ThreadEnded();

    int MaxLogFileLen() const { return m_maxLogFileLen.load(); }
    void SetMaxLogFileLen(int bytes) { m_maxLogFileLen.store(bytes); }
    int FileCounter() const;
    std::size_t PendingChars() const;
    const std::wstring& Directory() const { return m_options.directory; }

  private:
    void ThreadProc();
    // Waits up to the given time; true when a stop was requested meanwhile.
    bool WaitForStop(std::chrono::milliseconds period);
    enum class Wakeup { kDeadline, kStop, kWriteFailed };
    // Waits until the deadline, a stop request or a failed write.
    Wakeup WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Wakes the thread to reopen the file at once.
    void SignalWriteFailed();
    // The periodic round, when due, run by the thread or by Housekeep.
    bool RunRoundIfDue(bool byThread);
    // When the thread should look for a round next.
    std::chrono::steady_clock::time_point NextRound();
    // Whether the program called Housekeep within the last round period.
    bool ProgramTicking(std::chrono::steady_clock::time_point now) const;
    std::chrono::milliseconds RoundPeriod() const { return m_options.tickPeriod * 10; }
    // How many rounds the thread lets pass while the program runs them.
    static constexpr int kStandByRounds = 10;
    void Log(int level, const wchar_t* format, ...);

    // All of these run with m_lock held.
    void AppendPending(std::wstring line);
    void FlushLogText();
    bool OpenFile(const std::wstring& name, bool truncate);
    void CloseFile();
    long long FileLength();
    void WriteLogFileHeader();
    std::wstring SettingsPath(bool& ok);

    LoggerOptions m_options;
    Host& m_host;

    std::atomic<int> m_threshold{2};
    std::atomic<WriterState> m_state{WriterState::kIdle};
    std::atomic<int> m_maxLogFileLen{kDefaultMaxLogFileLen};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_closed{false};  // the file is closed for good
    // A level change not yet in RunnelLog.ini (the file was busy: on Windows
    // a reader without delete sharing blocks its replacement); the next round
    // writes it again.
    bool m_settingsUnsaved = false;

    // The log lock: pending text, timestamps, the file and its rotation.
    mutable std::mutex m_lock;
    std::wstring m_pending;
    std::deque<std::size_t> m_pendingLineLengths;  // one entry per line, oldest first
    std::FILE* m_file = nullptr;
    int m_fileCounter = 0;
    unsigned long long m_droppedLines = 0;

    int m_settingsLevel = 2;  // "LogLevel" as last loaded
    std::unique_ptr<SharedMemoryBlock> m_block;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    bool m_writeFailed = false;
    bool m_threadDone = false;

    // The rounds (guarded by m_roundMutex).
    std::mutex m_roundMutex;
    std::uint64_t m_rounds = 0;
    std::chrono::steady_clock::time_point m_firstRound{};
    std::chrono::steady_clock::time_point m_lastRound{};
    // When Housekeep was last called (steady clock ticks; 0: never).
    std::atomic<std::chrono::steady_clock::rep> m_lastHousekeepCall{0};
    std::thread m_thread;
};

// The logger behind LogDebug .. LogError: null when none is installed, and
// lines are then dropped.
Logger* InstalledLogger();
// Makes logger (null: none) the one behind the entry points. The caller keeps
// it alive until it is replaced, and every thread that logs must have ended
// before it goes.
void InstallLogger(Logger* logger);

// The shared level block a program uses: "RunnelLogShareMem", or the value of
// TALLYVANE_LOG_SHM (letters, digits, '_', '-', '.'; at most 200) to run an
// instance apart. A value that cannot name a block is not taken, and problem
// says so, for the user to read: the program would otherwise listen where
// nobody sends.
struct LogLevelChannel {
    std::wstring name;
    std::wstring problem;  // empty when the name is the one asked for
};
LogLevelChannel ChooseLogLevelChannel();

// The program's logger for the life of main: built over the host, started and
// installed behind the entry points; at the end uninstalled, then stopped
// (its thread writes the last line and closes the file). Main holds one,
// before anything else that may log and after every other thread has ended.
class LoggerScope {
  public:
    explicit LoggerScope(Host& host);
    ~LoggerScope();
    LoggerScope(const LoggerScope&) = delete;
    LoggerScope& operator=(const LoggerScope&) = delete;
    Logger& GetLogger() { return *m_logger; }
    // Why the level block asked for was not taken (also in the log); empty
    // when it was. Main shows it on standard error.
    const std::wstring& ChannelProblem() const { return m_channelProblem; }

  private:
    std::wstring m_channelProblem;
    std::unique_ptr<Logger> m_logger;
};

}  // namespace tv
