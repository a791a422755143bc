// The logger's state, the pending text and the logger thread.
#include "log/logger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>

#include "base/wide_text.h"
#include "log/log.h"
#include "log/log_line.h"
#include "platform/host.h"

namespace tv {

Logger::Logger(Host& host, LoggerOptions options) : m_options(std::move(options)), m_host(host) {}

Logger::~Logger() {
    // An owner that may outlive a blocked thread keeps the logger instead
    // (LoggerScope); here the thread has always ended.
    Stop();
}

void Logger::Start() {
    if (m_started.exchange(true) || m_stopped.load()) {
        return;
    }
    if (m_options.directory.empty()) {
        m_options.directory = m_host.HomeDir();
    }
    OpenLogFile();
    {
        // The first opening happens while the writer is idle, so the banner
        // goes into the pending text instead: once per start in any case.
        std::lock_guard lock(m_lock);
        AppendPending(std::wstring(kLogBanner));
    }
    WriteLogLine(LOG_LEVEL_INFO, L"Runnel logger start up.", true);
    LoadLogSettings();
    SetLogLevel(m_settingsLevel);
    {
        // The first round falls on the 10th tick of the period, counted from 1.
        std::lock_guard round(m_roundMutex);
        m_firstRound = std::chrono::steady_clock::now() + RoundPeriod() - m_options.tickPeriod;
    }
    m_thread = std::thread([this] { ThreadProc(); });
}

bool Logger::Stop() {
    if (m_stopped.exchange(true)) {
        return !m_thread.joinable();
    }
    if (m_thread.joinable()) {
        std::unique_lock wake(m_wakeMutex);
        m_stopRequested = true;
        m_state.store(WriterState::kStopping);
        m_wake.notify_all();
        // A disk that blocks must not hang the program's end: after the
        // limit the thread is left to finish on its own.
        if (!m_wake.wait_for(wake, m_options.stopLimit, [this] { return m_threadDone; })) {
            wake.unlock();
            m_thread.detach();
            m_closed.store(true);
            return false;
        }
        wake.unlock();
        m_thread.join();
    }
    m_closed.store(true);
    m_block.reset();
    return true;
}

bool Logger::WriteLogLine(int level, std::wstring_view text, bool flushNow) {
    if (level < Threshold()) {
        return false;
    }
    // Once the thread has closed the file for good nothing can be written.
    if (m_closed.load()) {
        return false;
    }
    std::lock_guard lock(m_lock);
    bool appended = false;
    if (!text.empty()) {
        const auto now = m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
        AppendPending(ComposeLogLine(now, level, text));
        appended = true;
    }
    if (flushNow || m_pending.size() > kLogFlushThresholdChars) {
        FlushLogText();
    }
    return appended;
}

void Logger::AppendPending(std::wstring line) {
    m_pending += line;
    m_pendingLineLengths.push_back(line.size());
    if (m_pending.size() <= m_options.pendingLimitChars || m_pendingLineLengths.size() < 2) {
        return;
    }
    // Nothing could be written for a long while: drop the oldest whole lines
    // down to three quarters of the limit in one step, and count them.
    const std::size_t target = m_options.pendingLimitChars / 4 * 3;
    std::size_t cut = 0;
    while (m_pending.size() - cut > target && m_pendingLineLengths.size() > 1) {
        cut += m_pendingLineLengths.front();
        m_pendingLineLengths.pop_front();
        ++m_droppedLines;
    }
    m_pending.erase(0, cut);
}

void Logger::FlushLogText() {
    if (m_file == nullptr || m_pending.empty()) {
        return;
    }
    const WriterState state = m_state.load();
    if (state != WriterState::kOpen && state != WriterState::kStopping) {
        return;
    }
    std::string bytes;
    if (m_droppedLines > 0) {
        const auto now = m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
        AppendUtf16Le(ComposeLogLine(now, LOG_LEVEL_WARNING,
                                     FormatWide(L"%llu earlier log lines were dropped because "
                                                L"the log file could not be written.",
                                                m_droppedLines)),
                      bytes);
    }
    AppendUtf16Le(m_pending, bytes);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
    const bool flushed = std::fflush(m_file) == 0;
    if (written && flushed) {
        m_droppedLines = 0;
    } else {
        // The text is lost; it is counted so the next good write says so.
        m_state.store(WriterState::kFailed);
        SignalWriteFailed();
        m_droppedLines += m_pendingLineLengths.size();
    }
    m_pending.clear();
    m_pendingLineLengths.clear();
}

std::size_t Logger::PendingChars() const {
    std::lock_guard lock(m_lock);
    return m_pending.size();
}

int Logger::FileCounter() const {
    std::lock_guard lock(m_lock);
    return m_fileCounter;
}

void Logger::Log(int level, const wchar_t* format, ...) {
    if (level < Threshold()) {
        return;
    }
    wchar_t buffer[kMaxLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer, kMaxLogMessageChars + 1, format, args);
    va_end(args);
    WriteLogLine(level, n < 0 ? std::wstring_view(format) : std::wstring_view(buffer, n), false);
}

bool Logger::WaitForStop(std::chrono::milliseconds period) {
    std::unique_lock wake(m_wakeMutex);
    return m_wake.wait_for(wake, period, [this] { return m_stopRequested; });
}

Logger::Wakeup Logger::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock wake(m_wakeMutex);
    m_wake.wait_until(wake, deadline, [this] { return m_stopRequested || m_writeFailed; });
    if (m_stopRequested) {
        return Wakeup::kStop;
    }
    if (m_writeFailed) {
        m_writeFailed = false;
        return Wakeup::kWriteFailed;
    }
    return Wakeup::kDeadline;
}

void Logger::SignalWriteFailed() {
    {
        std::lock_guard wake(m_wakeMutex);
        m_writeFailed = true;
    }
    m_wake.notify_all();
}

bool Logger::Housekeep() {
    m_lastHousekeepCall.store(std::chrono::steady_clock::now().time_since_epoch().count());
    return RunRoundIfDue(/*byThread=*/false);
}

bool Logger::ProgramTicking(std::chrono::steady_clock::time_point now) const {
    const std::chrono::steady_clock::time_point lastCall{
        std::chrono::steady_clock::duration(m_lastHousekeepCall.load())};
    return lastCall.time_since_epoch().count() != 0 && now - lastCall < RoundPeriod();
}

bool Logger::RunRoundIfDue(bool byThread) {
    std::unique_lock round(m_roundMutex, std::try_to_lock);
    if (!round.owns_lock() || m_stopped.load()) {
        return false;  // a round is running, or the logger is ending
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < (m_rounds == 0 ? m_firstRound : m_lastRound + RoundPeriod())) {
        return false;
    }
    if (byThread && ProgramTicking(now)) {
        return false;  // the program's next tick runs it
    }
    m_lastRound = now;
    ++m_rounds;
    // An empty line at error level writes the pending text unless the
    // threshold is "none".
    WriteLogLine(LOG_LEVEL_ERROR, L"", true);
    const int level = ReadSharedLogLevel();
    if (level != Threshold()) {
        SetLogLevel(level);
        m_settingsUnsaved = true;
    }
    if (m_settingsUnsaved) {
        m_settingsUnsaved = !SaveLogSettings();
    }
    if (m_rounds % 4 == 0) {
        OpenLogFile();  // rotates the file once it is long enough
    }
    return true;
}

std::chrono::steady_clock::time_point Logger::NextRound() {
    std::lock_guard round(m_roundMutex);
    const auto due = m_rounds == 0 ? m_firstRound : m_lastRound + RoundPeriod();
    // While the program's ticks run the rounds, the thread only stands by in
    // case they stop.
    return ProgramTicking(std::chrono::steady_clock::now())
               ? std::max(due, std::chrono::steady_clock::now()) + RoundPeriod() * kStandByRounds
               : due;
}

void Logger::ThreadProc() {
    WriteLogLine(LOG_LEVEL_DEBUG, L"Logger thread is running.", true);
    // Every 10th tick of the period is a round: the pending text is written
    // and the shared level followed; every 4th round the file is checked, and
    // every tick while the file cannot be written. The thread sleeps through
    // the ticks without work (a failed write wakes it), and through the
    // rounds the program's own ticks run (Housekeep).
    for (;;) {
        const bool failed = m_state.load() == WriterState::kFailed;
        const auto deadline =
            failed ? std::chrono::steady_clock::now() + m_options.tickPeriod : NextRound();
        const Wakeup wakeup = WaitUntil(deadline);
        if (wakeup == Wakeup::kStop) {
            break;
        }
        if (wakeup == Wakeup::kDeadline && !failed) {
            RunRoundIfDue(/*byThread=*/true);
        }
        if (m_state.load() == WriterState::kFailed) {
            if (OpenLogFile() == 4) {
                if (WaitForStop(m_options.reopenDelay)) {
                    break;
                }
                OpenLogFile();
            }
        }
    }
    WriteLogLine(LOG_LEVEL_INFO, L"Runnel logger has exited.", true);
    std::lock_guard lock(m_lock);
    // Above the info level the exit line is filtered out and asks for no
    // flush; the lines still pending must reach the file all the same.
    FlushLogText();
    CloseFile();
    m_state.store(WriterState::kExited);
    m_closed.store(true);
    // The last the thread touches of the logger: once a waiter sees it done,
    // the logger may go.
    std::lock_guard wake(m_wakeMutex);
    m_threadDone = true;
    m_wake.notify_all();
}

bool Logger::ThreadEnded() {
    std::lock_guard wake(m_wakeMutex);
    return m_threadDone;
}

namespace {
// The one destination of the log facility's entry points, which any object
// on any thread may call; main installs its logger here for its lifetime.
std::atomic<Logger*> g_installed{nullptr};
}  // namespace

Logger* InstalledLogger() {
    return g_installed.load(std::memory_order_acquire);
}

void InstallLogger(Logger* logger) {
    g_installed.store(logger, std::memory_order_release);
}

LogLevelChannel ChooseLogLevelChannel() {
    const LogLevelChannel standard{L"RunnelLogShareMem", {}};
    const char* name = std::getenv("TALLYVANE_LOG_SHM");
    if (name == nullptr || *name == '\0') {
        return standard;
    }
    bool usable = std::string_view(name).size() <= 200;
    for (const char* c = name; usable && *c != '\0'; ++c) {
        usable = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                 *c == '_' || *c == '-' || *c == '.';
    }
    if (!usable) {
        // The value itself is not repeated: it may hold anything.
        return {standard.name,
                L"TALLYVANE_LOG_SHM cannot name a shared level block (only letters, digits, "
                L"'_', '-' and '.', at most 200): using RunnelLogShareMem instead"};
    }
    return {FromUtf8(name), {}};
}

namespace {
LoggerOptions ProgramLoggerOptions(const LogLevelChannel& channel) {
    LoggerOptions options;
    options.sharedMemoryName = channel.name;
    return options;
}
}  // namespace

LoggerScope::LoggerScope(Host& host) {
    const LogLevelChannel channel = ChooseLogLevelChannel();
    m_channelProblem = channel.problem;
    m_logger = std::make_unique<Logger>(host, ProgramLoggerOptions(channel));
    InstallLogger(m_logger.get());
    m_logger->Start();
    if (!m_channelProblem.empty()) {
        LogWarning(L"%ls", m_channelProblem.c_str());
    }
}

LoggerScope::~LoggerScope() {
    // Stopped while still installed, so that its thread's own last lines are
    // written; no other thread runs any more.
    const bool ended = m_logger->Stop();
    InstallLogger(nullptr);
    if (!ended) {
        // Its thread still writes to a disk that blocks: the logger stays
        // for the last moments of the process rather than be pulled away.
        static_cast<void>(m_logger.release());
    }
}

}  // namespace tv
