/*
 * Turns SIGINT and SIGTERM into a flag plus one byte on a self-pipe, so WaitForStopRequest sleeps
 * in poll and wakes as soon as a signal arrives. The handler sets the flag before writing, and the
 * waiter checks the flag on each pass.
 */
#include "platform/linux/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace tv {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};

void OnStopSignal(int) {
    g_requested.store(true);
    // Saved and restored because write in a handler can change errno under the code it
    // interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool InstallStopRequestHandlers() {
    // The pipe is made only once, while g_pipe[0] < 0. Its non-blocking ends keep the handler's
    // write from blocking on a full pipe and let the drain loop stop once it is empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

bool WaitForStopRequest(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!g_requested.load()) {
        // The time left is recomputed on each pass, so wakeups never stretch the total wait past
        // timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd fd{g_pipe[0], POLLIN, 0};
        if (g_pipe[0] < 0) {
            // poll ignores a negative descriptor, so it only sleeps for the time left.
            fd.fd = -1;  // handlers not installed: a plain wait
        }
        if (::poll(&fd, 1, static_cast<int>(left)) > 0) {
            char drain[16];
            while (::read(g_pipe[0], drain, sizeof drain) > 0) {
            }
        }
    }
    return true;
}

}  // namespace tv
