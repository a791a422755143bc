/*
 * Tries the Qt window system in a forked child whose standard error feeds a pipe, so that an abort
 * inside Qt ends only the child. The parent reads that pipe until end of file or a 15-second
 * deadline, reaps the child and turns its exit into a yes, or a no with a reason. The child exits
 * 0 as soon as QGuiApplication is built. Otherwise its messages, joined by Summary, become the
 * reason. When the pipe or the fork cannot be made, the answer is yes and Qt itself is tried.
 */
#include "app/qt/display_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace tv {
namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(15);
constexpr std::size_t kMaxOutput = 16 * 1024;

[[noreturn]] void ProbeInChild(int argc, char** argv, int errorFd) {
    // A failing start aborts: no core file for it.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(errorFd, STDERR_FILENO);
    // QGuiApplication takes argc by reference and may edit argv, so it gets a null-terminated copy
    // of the array and its own count.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    int count = argc;
    QGuiApplication probe(count, args.data());
    ::_exit(0);
}

// Qt's messages, one line each, joined into one reason.
std::string Summary(const std::string& output) {
    std::string summary;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(start, end - start);
        start = end + 1;
        // Trailing carriage returns and spaces are dropped and blank lines are skipped, so
        // "a\r\n\nb \n" yields "a; b".
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (!summary.empty()) {
            summary += "; ";
        }
        summary += line;
    }
    return summary;
}

}  // namespace

bool QtWindowSystemStarts(int argc, char** argv, std::string& reason) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return true;  // cannot ask: let Qt itself try
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return true;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ProbeInChild(argc, argv, fds[1]);
    }
    ::close(fds[1]);

    std::string output;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
    for (;;) {
        // The time left is recomputed on every turn, so retries after EINTR never stretch the
        // total wait past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file comes once every write end is closed: the parent's own copy was closed
        // before the loop, so this waits for the child's.
        if (n <= 0) {
            break;  // the child has ended (or closed its error output)
        }
        // Output past 16 KiB is still read but dropped, so the child never blocks on a full pipe.
        // The check comes before the append, so the kept text can pass kMaxOutput by up to one
        // 4096-byte read.
        if (output.size() < kMaxOutput) {
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    // The child is killed before waitpid, so the wait cannot hang on a stuck start.
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (timedOut) {
        reason = "the window system did not start within " + std::to_string(kProbeTimeout.count()) +
                 " s";
        return false;
    }
    // Without any message from Qt, the reason falls back to the signal's description or the exit
    // code.
    reason = Summary(output);
    if (reason.empty()) {
        reason = WIFSIGNALED(status)
                     ? std::string("Qt ended with signal ") + ::strsignal(WTERMSIG(status))
                     : "Qt ended with exit code " + std::to_string(WEXITSTATUS(status));
    }
    return false;
}

}  // namespace tv
