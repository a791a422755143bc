/*
 * Runs helper processes with captured output, sends and receives UDP, and builds test networks in
 * namespaces through the ip tool. ChildProcess forks and execs with pipes on standard output and
 * error. Pump polls both pipes, and WaitForText and Wait are loops around it. RunCommand is Start
 * plus Wait and underlies every ip and sysctl call here. NetnsLab names its namespaces with the
 * pid and a per-process lab counter and deletes them in its destructor. RunIn moves code onto a
 * thread that has joined a namespace, which is how UdpPaths binds its sinks and sends its
 * datagrams.
 */
#include "support/netns.h"
#include "support/c_strings.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tv::test {
namespace {

// Shared by lab names, the probe name and stale cleanup. RemoveStaleNamespaces reads a pid
// directly after it.
constexpr const char* kNamePrefix = "tvt";

// Joins argv with single spaces for error messages: {"ip","netns","add","x"} becomes "ip netns add
// x".
std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) {
        if (!text.empty()) {
            text += ' ';
        }
        text += a;
    }
    return text;
}

// Resetting to -1 lets Pump and Wait see the pipe as closed, and a second call does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Namespaces of earlier runs whose creating process is gone.
void RemoveStaleNamespaces() {
    DIR* dir = ::opendir("/run/netns");
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // rfind with position 0 is a starts-with test.
        if (name.rfind(kNamePrefix, 0) != 0) {
            continue;
        }
        // strtol stops at the first non-digit, so "tvt1234x0-host" and "tvt1234probe" both yield
        // 1234.
        const long pid = std::strtol(name.c_str() + std::strlen(kNamePrefix), nullptr, 10);
        // Signal 0 only tests whether the process exists. ESRCH means it is gone, while other
        // errors keep the namespace. Names are collected first and deleted after closedir, so the
        // directory is not changed while it is being read.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            stale.push_back(name);
        }
    }
    ::closedir(dir);
    for (const auto& name : stale) {
        RunCommand({"ip", "netns", "del", name});
    }
}

}  // namespace

// ---------------------------------------------------------------- processes

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& extraEnv) {
    // With no program name there is nothing to exec.
    if (argv.empty()) {
        return nullptr;
    }
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these pipe ends out of the program after exec and out of children started
    // later. dup2 clears the flag on the copies that become stdout and stderr, so those survive
    // exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return nullptr;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return nullptr;
    }
    // Everything the child needs is prepared before fork (no allocation after it).
    // The extra variables replace inherited ones of the same name, so that a
    // test's TALLYVANE_HOME wins over the one the test runner was started with.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    // Drops each inherited entry whose name matches any extra, then appends the extras. With
    // inherited "A=1","B=3" and extra "A=2", the result is "B=3","A=2".
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : extraEnv) {
            replaced = replaced || nameOf(extra) == nameOf(entry);
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const auto& e : extraEnv) {
        env.push_back(e);
    }
    std::vector<char*> cargv = CStringArray(argv);
    std::vector<char*> cenv = CStringArray(env);

    const pid_t pid = ::fork();
    // In the child, only dup2, exec and _exit run. Exit status 127 reports that exec failed, and
    // _exit skips the exit handlers copied from the parent.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent closes both write ends first, in every case. Without this, reads would never see
    // end-of-file after the child exits.
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return nullptr;
    }
    auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
    child->pid_ = pid;
    child->outFd_ = out[0];
    child->errFd_ = err[0];
    return child;
}

// Wait sets pid_ to -1, so a child that has already been waited for is not killed again.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    CloseFd(outFd_);
    CloseFd(errFd_);
}

void ChildProcess::Signal(int sig) {
    if (pid_ > 0) {
        ::kill(pid_, sig);
    }
}

// Returns true on a timeout or poll error too, and false only when both pipes are closed. poll
// ignores a descriptor of -1. Each call reads at most 4096 bytes from each ready pipe.
bool ChildProcess::Pump(int waitMs) {
    if (outFd_ < 0 && errFd_ < 0) {
        return false;
    }
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, waitMs);
    if (n <= 0) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? outFd_ : errFd_;
        // POLLHUP and POLLERR also lead to a read, so end-of-file is seen and the pipe gets
        // closed.
        if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            (i == 0 ? output_ : errors_).append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            CloseFd(fd);
        }
    }
    return true;
}

bool ChildProcess::WaitForText(const std::string& needle, bool fromOutput, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Text that is already buffered matches before any waiting. Each Pump gets only the
        // milliseconds that are left.
        if ((fromOutput ? output_ : errors_).find(needle) != std::string::npos) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !Pump(static_cast<int>(left))) {
            return false;
        }
    }
}

// Reads /proc/<pid>/stat and starts past the last ')', because the command name may hold spaces.
// The remaining fields are counted from the state, which is 1, so utime and stime are 12 and 13.
// They are in clock ticks: 250 ticks at 100 per second give 2.5 seconds.
double ChildProcess::CpuSecondsSoFar() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    // The fields after the command name (which may hold spaces): utime and
    // stime are the 12th and 13th.
    std::istringstream fields(stat.substr(std::min(stat.rfind(')') + 2, stat.size())));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) {
            user = std::stoull(field);
        } else if (i == 13) {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Drains both pipes to end-of-file and then reaps the child with wait4 to get its status and
// resource usage. Once the deadline passes, SIGKILL is sent once. After that it keeps pumping in
// 200 ms slices until the pipes close.
ProcessResult ChildProcess::Wait(int timeoutMs) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    while (outFd_ >= 0 || errFd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 && !killed) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        Pump(left > 0 ? static_cast<int>(left) : 200);
    }
    result.output = std::move(output_);
    result.errors = std::move(errors_);
    int status = 0;
    rusage usage{};
    if (pid_ > 0 && ::wait4(pid_, &status, 0, &usage) == pid_) {
        // Seconds and microseconds are summed separately: user 1.6 s and system 0.7 s give (1+0) +
        // (600000+700000)/1e6 = 2.3.
        result.cpuSeconds =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        result.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
        // exitCode stays -1 for a signalled child, and signal stays 0 for one that exited.
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    // Marks the child as reaped, so neither the destructor nor Signal touches the pid again.
    pid_ = -1;
    return result;
}

ProcessResult RunCommand(const std::vector<std::string>& argv, int timeoutMs) {
    auto child = ChildProcess::Start(argv);
    // A child that cannot start gives exitCode -1 with a message in errors, so the callers'
    // exitCode != 0 checks treat it as a failure.
    if (!child) {
        ProcessResult failed;
        failed.errors = "cannot start " + Joined(argv);
        return failed;
    }
    return child->Wait(timeoutMs);
}

// ---------------------------------------------------------------- udp

namespace {
// An IPv4 or IPv6 socket address (IPv6 when the text has a colon).
struct SocketAddress {
    // sockaddr_storage fits either family. Address sets length to the size of the family actually
    // used.
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// A colon selects IPv6: "2001:db8:1::2" gives AF_INET6 with the length of sockaddr_in6. Text that
// inet_pton rejects throws.
SocketAddress Address(const char* ip, std::uint16_t port) {
    SocketAddress a;
    if (std::strchr(ip, ':') != nullptr) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        a.family = AF_INET6;
        a.length = sizeof(sockaddr_in6);
        if (::inet_pton(AF_INET6, ip, &in6->sin6_addr) != 1) {
            throw std::runtime_error(std::string("bad address ") + ip);
        }
        return a;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    if (::inet_pton(AF_INET, ip, &in->sin_addr) != 1) {
        throw std::runtime_error(std::string("bad address ") + ip);
    }
    return a;
}
}  // namespace

int BindUdp(const char* ip, std::uint16_t port) {
    const SocketAddress a = Address(ip, port);
    const int fd = ::socket(a.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // Asks for a 4 MiB (4 << 20) receive buffer to hold bursts until ReceiveUdp drains them. The
    // result is not checked, and the kernel may cap the value.
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::bind(fd, a.get(), a.length) != 0) {
        // errno is saved before close, which could overwrite it.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("bind " + std::string(ip) + ": " + why);
    }
    return fd;
}

// Sends the same all-'x' payload each time. A short send or an error throws, and fd stays open for
// its owner to close.
void SendUdpOn(int fd, const char* toIp, std::uint16_t port, int count, std::size_t payloadBytes) {
    const SocketAddress to = Address(toIp, port);
    const std::string payload(payloadBytes, 'x');
    for (int i = 0; i < count; ++i) {
        if (::sendto(fd, payload.data(), payload.size(), 0, to.get(), to.length) !=
            static_cast<ssize_t>(payload.size())) {
            throw std::runtime_error("sendto " + std::string(toIp) + ": " + std::strerror(errno));
        }
    }
}

// A socket bound to fromIp, or, for an empty fromIp, one whose source address
// the routing table chooses for each datagram.
int SenderSocket(const char* fromIp, const char* toIp) {
    if (*fromIp != '\0') {
        // Port 0 lets the system choose the source port.
        return BindUdp(fromIp, 0);
    }
    // An unbound socket takes the destination's family.
    const int fd = ::socket(Address(toIp, 0).family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    return fd;
}

void SendUdp(const char* fromIp, const char* toIp, std::uint16_t port, int count,
             std::size_t payloadBytes) {
    const int fd = SenderSocket(fromIp, toIp);
    // The socket is closed on the success path and on the exception path alike.
    try {
        SendUdpOn(fd, toIp, port, count, payloadBytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// Example: 2500 per second for 2 s gives total 5000, perTick 3, maxBurst 6 and a duration of 2e9
// ns. Each millisecond tick wakes at an absolute time and sends up to what the clock says is owed.
// At elapsed 10.2 ms the target is 25. A wake-up 40 behind sends only 6, so the count shows the
// rate actually reached.
std::uint64_t SendUdpPaced(const char* fromIp, const char* toIp, std::uint16_t port,
                           int packetsPerSecond, double seconds, std::size_t payloadBytes) {
    // A non-positive rate or duration sends nothing and opens no socket.
    if (packetsPerSecond <= 0 || seconds <= 0) {
        return 0;
    }
    const int fd = SenderSocket(fromIp, toIp);
    const SocketAddress to = Address(toIp, port);
    const std::string payload(payloadBytes, 'x');
    // Adding 0.5 rounds to nearest: 1000 per second for 0.0025 s gives 2.5 + 0.5, which truncates
    // to 3.
    const auto total = static_cast<std::uint64_t>(packetsPerSecond * seconds + 0.5);
    // The ceiling of the per-millisecond share: 2500 per second gives 3.
    const std::uint64_t perTick = (static_cast<std::uint64_t>(packetsPerSecond) + 999) / 1000;
    const std::uint64_t maxBurst = 2 * perTick;
    const std::int64_t duration = static_cast<std::int64_t>(seconds * 1e9);

    auto nowNs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const std::int64_t start = nowNs();
    std::uint64_t sent = 0;
    for (std::int64_t tick = 1;; ++tick) {
        const std::int64_t deadline = start + tick * 1000000;
        const timespec at{static_cast<time_t>(deadline / 1000000000),
                          static_cast<long>(deadline % 1000000000)};
        // clock_nanosleep returns the error number itself rather than setting errno. After an
        // interrupt it sleeps again to the same absolute deadline.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const std::int64_t elapsed = nowNs() - start;
        const bool last = elapsed >= duration;
        // The target follows the clock, not the tick count: a late wake-up
        // sends what the rate owes by now.
        std::uint64_t target =
            last ? total
                 : static_cast<std::uint64_t>(static_cast<double>(packetsPerSecond) *
                                              static_cast<double>(elapsed) / 1e9);
        target = std::min(target, total);
        // The subtraction is guarded so it cannot wrap below zero when sent has reached target.
        const std::uint64_t burst = std::min(target > sent ? target - sent : 0, maxBurst);
        for (std::uint64_t i = 0; i < burst; ++i) {
            if (::sendto(fd, payload.data(), payload.size(), 0, to.get(), to.length) !=
                static_cast<ssize_t>(payload.size())) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                throw std::runtime_error("sendto " + std::string(toIp) + ": " + why);
            }
            ++sent;
        }
        // The final tick is the one whose clock reading reached the duration. Its burst is still
        // capped by maxBurst.
        if (last) {
            break;
        }
    }
    ::close(fd);
    return sent;
}

// After poll reports data, every queued datagram is drained with MSG_DONTWAIT until recv fails.
// One drain can therefore count past count. An empty or interrupted poll loops back to the
// deadline check.
int ReceiveUdp(int fd, int count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int received = 0;
    char buffer[65536];
    while (received < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            ++received;
        }
    }
    return received;
}

// ---------------------------------------------------------------- namespaces

std::string NetnsLab::SkipReason() {
    // The static local is computed once per process and reused by later calls. The check is root
    // first, then a real add and delete of a probe namespace.
    static const std::string reason = [] {
        if (::geteuid() != 0) {
            return std::string("needs root to create network namespaces");
        }
        // The probe name carries the pid, so a probe left behind by a crash is removed later as
        // stale.
        const std::string probe = std::string(kNamePrefix) + std::to_string(::getpid()) + "probe";
        if (RunCommand({"ip", "netns", "add", probe}).exitCode != 0) {
            return std::string("`ip netns add` is unavailable here");
        }
        RunCommand({"ip", "netns", "del", probe});
        return std::string();
    }();
    return reason;
}

std::unique_ptr<NetnsLab> NetnsLab::Create() {
    if (!SkipReason().empty()) {
        return nullptr;
    }
    // Leftovers from runs whose process has died are removed before a new lab adds its own
    // namespaces.
    RemoveStaleNamespaces();
    return std::unique_ptr<NetnsLab>(new NetnsLab());
}

NetnsLab::NetnsLab() {
    // The counter is shared by every lab in the process, so pid 4321 gives prefixes "tvt4321x0-",
    // "tvt4321x1-", and so on.
    static std::atomic<int> labs{0};
    prefix_ = std::string(kNamePrefix) + std::to_string(::getpid()) + "x" +
              std::to_string(labs.fetch_add(1)) + "-";
}

NetnsLab::~NetnsLab() {
    // Namespaces are deleted in reverse order of creation.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
        RunCommand({"ip", "netns", "del", *it});
    }
}

std::string NetnsLab::AddNamespace(const std::string& role) {
    const std::string name = prefix_ + role;
    const ProcessResult r = RunCommand({"ip", "netns", "add", name});
    if (r.exitCode != 0) {
        throw std::runtime_error("ip netns add " + name + ": " + r.errors);
    }
    // The name is recorded only after the add succeeded, so the destructor deletes only namespaces
    // that exist. A failure in bringing up loopback still leaves the name recorded.
    namespaces_.push_back(name);
    Ip(name, {"link", "set", "lo", "up"});
    return name;
}

void NetnsLab::Ip(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    // An empty ns runs ip in the calling process's own namespace.
    if (!ns.empty()) {
        argv.insert(argv.end(), {"-n", ns});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = RunCommand(argv);
    if (r.exitCode != 0) {
        throw std::runtime_error(Joined(argv) + ": " + r.errors);
    }
}

void NetnsLab::Exec(const std::string& ns, const std::vector<std::string>& argv) {
    const auto full = InNamespace(ns, argv);
    const ProcessResult r = RunCommand(full);
    if (r.exitCode != 0) {
        throw std::runtime_error(Joined(full) + ": " + r.errors);
    }
}

// argv is taken by value and prefixed: {"sysctl","-q"} becomes
// {"ip","netns","exec",ns,"sysctl","-q"}.
std::vector<std::string> NetnsLab::InNamespace(const std::string& ns,
                                               std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

std::string NetnsLab::InterfaceName(const std::string& prefix) {
    // The prefix is cut to 10 characters: "verylongprefix" gives "verylongpr0".
    return prefix.substr(0, 10) + std::to_string(counter_++);
}

InternetTopology NetnsLab::BuildInternetTopology() {
    InternetTopology t;
    t.host = AddNamespace("host");
    t.router = AddNamespace("router");
    t.lan = AddNamespace("lan");
    t.remote = AddNamespace("remote");
    // All four namespaces exist before any veth pair is made, because each pair is created in one
    // namespace with its peer moved into the router.
    t.hostIf = "tvh0";

    // host <-> router bridge <-> lan peer
    Ip(t.host,
       {"link", "add", t.hostIf, "type", "veth", "peer", "name", "tvrh", "netns", t.router});
    Ip(t.lan, {"link", "add", "tvl0", "type", "veth", "peer", "name", "tvrl", "netns", t.router});
    // The bridge puts tvrh and tvrl on one segment, so host and lan share a subnet. The router's
    // address sits on the bridge, not on either veth.
    Ip(t.router, {"link", "add", "tvbr", "type", "bridge"});
    Ip(t.router, {"link", "set", "tvrh", "master", "tvbr"});
    Ip(t.router, {"link", "set", "tvrl", "master", "tvbr"});
    Ip(t.router, {"addr", "add", "198.51.100.1/24", "dev", "tvbr"});
    for (const char* dev : {"tvrh", "tvrl", "tvbr"}) {
        Ip(t.router, {"link", "set", dev, "up"});
    }
    Ip(t.host, {"addr", "add", "198.51.100.2/24", "dev", t.hostIf});
    Ip(t.host, {"link", "set", t.hostIf, "up"});
    // A default route needs a gateway that is reachable. That is why the host's address and link
    // come first, and the same order holds for lan and remote.
    Ip(t.host, {"route", "add", "default", "via", InternetTopology::kGatewayIp});
    Ip(t.lan, {"addr", "add", "198.51.100.7/24", "dev", "tvl0"});
    Ip(t.lan, {"link", "set", "tvl0", "up"});
    Ip(t.lan, {"route", "add", "default", "via", InternetTopology::kGatewayIp});

    // router <-> remote
    Ip(t.router,
       {"link", "add", "tvrw", "type", "veth", "peer", "name", "tvw0", "netns", t.remote});
    Ip(t.router, {"addr", "add", "203.0.113.1/24", "dev", "tvrw"});
    Ip(t.router, {"link", "set", "tvrw", "up"});
    Ip(t.remote, {"addr", "add", "203.0.113.5/24", "dev", "tvw0"});
    Ip(t.remote, {"link", "set", "tvw0", "up"});
    Ip(t.remote, {"route", "add", "default", "via", InternetTopology::kRouterWanIp});
    // IPv4 forwarding is set per namespace, so the sysctl runs inside the router.
    Exec(t.router, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
    return t;
}

// Links are handled in order: the router's two first, so each gateway address exists before the
// routes that point at it. For each link, IPv6 is enabled on the device and the address is added
// with nodad. A default route is added only where a gateway is given.
bool NetnsLab::AddIpv6(const InternetTopology& t) {
    if (::access("/proc/net/if_inet6", F_OK) != 0) {
        return false;  // no IPv6 in this kernel
    }
    using T = InternetTopology;
    // ns refers to t's strings, which outlive this loop.
    const struct {
        const std::string& ns;
        std::string dev;
        std::string address;
        const char* gateway;
    } links[] = {
        {t.router, "tvbr", std::string(T::kGatewayIp6) + "/64", nullptr},
        {t.router, "tvrw", std::string(T::kRouterWanIp6) + "/64", nullptr},
        {t.host, t.hostIf, std::string(T::kHostIp6) + "/64", T::kGatewayIp6},
        {t.lan, "tvl0", std::string(T::kLanIp6) + "/64", T::kGatewayIp6},
        {t.remote, "tvw0", std::string(T::kRemoteIp6) + "/64", T::kRouterWanIp6},
    };
    for (const auto& link : links) {
        Exec(link.ns, {"sysctl", "-q", "-w", "net.ipv6.conf." + link.dev + ".disable_ipv6=0"});
        Ip(link.ns, {"-6", "addr", "add", link.address, "dev", link.dev, "nodad"});
        if (link.gateway != nullptr) {
            Ip(link.ns, {"-6", "route", "add", "default", "via", link.gateway});
        }
    }
    Exec(t.router, {"sysctl", "-q", "-w", "net.ipv6.conf.all.forwarding=1"});
    return true;
}

// setns changes only the thread that calls it, so fn runs on a fresh thread and the caller keeps
// its namespace. The exception is carried out through an exception_ptr and rethrown after join.
// errno is saved before close can change it.
void NetnsLab::RunIn(const std::string& ns, const std::function<void()>& fn) {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            const std::string path = "/run/netns/" + ns;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                throw std::runtime_error("open " + path + ": " + std::strerror(errno));
            }
            const int rc = ::setns(fd, CLONE_NEWNET);
            const int savedErrno = errno;
            ::close(fd);
            if (rc != 0) {
                throw std::runtime_error("setns " + ns + ": " + std::strerror(savedErrno));
            }
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Each sink is bound inside its own namespace. The descriptors stay usable from this thread
// afterwards.
UdpPaths::UdpPaths(const InternetTopology& topo) : topo_(topo) {
    NetnsLab::RunIn(topo_.remote,
                    [&] { remoteSink_ = BindUdp(InternetTopology::kRemoteIp, 9000); });
    NetnsLab::RunIn(topo_.lan, [&] { lanSink_ = BindUdp(InternetTopology::kLanIp, 9000); });
    NetnsLab::RunIn(topo_.host, [&] { hostSink_ = BindUdp(InternetTopology::kHostIp, 9001); });
    // One datagram along each path resolves addresses before a test captures.
    ready_ = Exchange(1, 1, 1, 1, 1, 1);
}

UdpPaths::~UdpPaths() {
    for (int fd : {remoteSink_, lanSink_, hostSink_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool UdpPaths::Exchange(int up, std::size_t upPayload, int lan, std::size_t lanPayload, int down,
                        std::size_t downPayload) {
    // The host's sends run before the remote's.
    NetnsLab::RunIn(topo_.host, [&] {
        SendUdp(InternetTopology::kHostIp, InternetTopology::kRemoteIp, 9000, up, upPayload);
        SendUdp(InternetTopology::kHostIp, InternetTopology::kLanIp, 9000, lan, lanPayload);
    });
    NetnsLab::RunIn(topo_.remote, [&] {
        SendUdp(InternetTopology::kRemoteIp, InternetTopology::kHostIp, 9001, down, downPayload);
    });
    // Each sink waits up to 3 s. The && stops at the first path that falls short, and later sinks
    // are not read.
    return ReceiveUdp(remoteSink_, up, 3000) == up && ReceiveUdp(lanSink_, lan, 3000) == lan &&
           ReceiveUdp(hostSink_, down, 3000) == down;
}

}  // namespace tv::test
