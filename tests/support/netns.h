// Network namespaces for end-to-end tests: real interfaces, real routing and
// real capture, all inside namespaces the test creates and always removes.
//
// Names are unique per run ("tvt<pid>x<n><role>"); namespaces left behind by a
// run that crashed are removed by the next lab that starts. Only the
// documentation ranges 198.51.100.0/24 and 203.0.113.0/24 are used.
//
// Typical use:
//   auto lab = tv::test::NetnsLab::Create();      // null: skip (reason in SkipReason())
//   if (!lab) GTEST_SKIP() << tv::test::NetnsLab::SkipReason();
//   auto topo = lab->BuildInternetTopology();
//   lab->RunIn(topo.host, [] { /* sockets made here live in the host namespace */ });
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tv::test {

// The standard test network:
//   host   198.51.100.2/24 on hostIf, default gateway 198.51.100.1
//   router 198.51.100.1/24 on a bridge that joins host and lan; 203.0.113.1/24
//          towards remote; forwards between the two
//   lan    198.51.100.7/24 (a peer in the host's own subnet)
//   remote 203.0.113.5/24, default gateway 203.0.113.1 (stands for the Internet)
struct InternetTopology {
    std::string host, router, lan, remote;  // namespace names
    std::string hostIf;                     // the host's interface name
    static constexpr const char* kHostIp = "198.51.100.2";
    static constexpr const char* kGatewayIp = "198.51.100.1";
    static constexpr const char* kLanIp = "198.51.100.7";
    static constexpr const char* kRemoteIp = "203.0.113.5";
    static constexpr const char* kRouterWanIp = "203.0.113.1";
    // With AddIpv6: the same network over IPv6. The host's link is
    // 2001:db8:1::/64 (router ::1, host ::2, LAN peer ::7); the remote's
    // 2001:db8:2::/64 (router ::1, remote ::5).
    static constexpr const char* kHostIp6 = "2001:db8:1::2";
    static constexpr const char* kGatewayIp6 = "2001:db8:1::1";
    static constexpr const char* kLanIp6 = "2001:db8:1::7";
    static constexpr const char* kRemoteIp6 = "2001:db8:2::5";
    static constexpr const char* kRouterWanIp6 = "2001:db8:2::1";
};

// Result of a finished child process.
struct ProcessResult {
    int exitCode = -1;         // -1 when it did not exit normally
    int signal = 0;            // the signal that ended it, if any
    std::string output;        // standard output
    std::string errors;        // standard error
    double cpuSeconds = 0;     // user + system time the child used
    double systemSeconds = 0;  // of which in the kernel
};

// A child process started with pipes on its standard output and error.
class ChildProcess {
  public:
    // argv[0] is looked up in PATH. extraEnv holds "NAME=value" entries.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();  // kills and reaps a child still running
    pid_t Pid() const { return pid_; }
    void Signal(int sig);
    // Reads until the child's standard error (or output, when fromOutput)
    // holds needle; false when the child ended or timeoutMs passed first. What
    // was read stays for Wait's result.
    bool WaitForText(const std::string& needle, bool fromOutput = false, int timeoutMs = 10000);
    // The processor time (user + system) the running child has used so far.
    double CpuSecondsSoFar() const;
    // What WaitForText has read of the standard output so far.
    const std::string& OutputSoFar() const { return output_; }
    // Reads both pipes to their end and reaps the child. Kills it with SIGKILL
    // when it has not ended after timeoutMs.
    ProcessResult Wait(int timeoutMs = 60000);

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string output_;  // read so far
    std::string errors_;
    // Reads what is available within waitMs; false when both pipes are closed.
    bool Pump(int waitMs);
};

// Runs a command to its end; output captured.
ProcessResult RunCommand(const std::vector<std::string>& argv, int timeoutMs = 30000);

// UDP in the namespace of the calling thread (inside NetnsLab::RunIn), over
// IPv4 or IPv6 (an address with a colon). The descriptors stay usable from
// any thread afterwards. Each throws on failure. A sender's fromIp may be
// empty: the routing table then chooses the source of each datagram.
// A UDP socket bound to ip:port; the caller closes it.
int BindUdp(const char* ip, std::uint16_t port);
// Sends count datagrams of payloadBytes each from the UDP socket fd to
// toIp:port (any thread).
void SendUdpOn(int fd, const char* toIp, std::uint16_t port, int count, std::size_t payloadBytes);
// Sends count datagrams of payloadBytes each from a socket bound to fromIp
// (port chosen by the system) to toIp:port.
void SendUdp(const char* fromIp, const char* toIp, std::uint16_t port, int count,
             std::size_t payloadBytes);
// Sends payloadBytes datagrams from fromIp to toIp:port at packetsPerSecond
// for the given seconds: a burst every millisecond, to absolute deadlines, so
// that timer slack does not lower the rate. A sender that falls behind catches
// up with bursts of at most two milliseconds' worth, so the rate it reaches
// shows in the count and the duration stays as asked. Returns how many were
// sent.
std::uint64_t SendUdpPaced(const char* fromIp, const char* toIp, std::uint16_t port,
                           int packetsPerSecond, double seconds, std::size_t payloadBytes);
// Receives datagrams on fd until count have arrived or timeoutMs passed;
// returns how many arrived.
int ReceiveUdp(int fd, int count, int timeoutMs);
// The IPv4 bytes of one UDP datagram: 20 + 8 + payload.
constexpr std::uint64_t UdpIpBytes(std::size_t payloadBytes) {
    return 28 + payloadBytes;
}
// The IPv6 bytes of one UDP datagram: 40 + 8 + payload.
constexpr std::uint64_t Udp6IpBytes(std::size_t payloadBytes) {
    return 48 + payloadBytes;
}

// UDP sinks on the three paths of the Internet topology: at the remote (port
// 9000), at the LAN peer (9000) and at the host (9001). Construction sends one
// datagram along each path, so that address resolution is done before a
// capture starts; Ready() tells whether all three arrived. The sinks close
// with the object.
class UdpPaths {
  public:
    explicit UdpPaths(const InternetTopology& topo);
    ~UdpPaths();
    UdpPaths(const UdpPaths&) = delete;
    UdpPaths& operator=(const UdpPaths&) = delete;

    bool Ready() const { return ready_; }
    // Sends `up` datagrams host -> remote and `lan` host -> LAN peer, then
    // `down` remote -> host, each with its payload size; true when every
    // datagram arrived.
    bool Exchange(int up, std::size_t upPayload, int lan, std::size_t lanPayload, int down,
                  std::size_t downPayload);

  private:
    InternetTopology topo_;
    int remoteSink_ = -1;
    int lanSink_ = -1;
    int hostSink_ = -1;
    bool ready_ = false;
};

class NetnsLab {
  public:
    // Why labs cannot be built here (not root, no `ip netns`); empty when they can.
    static std::string SkipReason();
    // A new lab, or null when SkipReason() is not empty.
    static std::unique_ptr<NetnsLab> Create();
    // Deletes every namespace of the lab (which removes their interfaces).
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // A new empty namespace with its loopback up; returns its full name.
    // Throws std::runtime_error on failure (the destructor still cleans up).
    std::string AddNamespace(const std::string& role);
    // Runs `ip -n ns <args...>` (or `ip <args...>` for an empty ns); throws on failure.
    void Ip(const std::string& ns, const std::vector<std::string>& args);
    // Runs argv inside the namespace (`ip netns exec`); throws on a non-zero exit.
    void Exec(const std::string& ns, const std::vector<std::string>& argv);
    // Builds the standard network above; throws on failure.
    InternetTopology BuildInternetTopology();
    // Adds IPv6 to it (addresses without duplicate detection, so they are
    // usable at once, default routes, forwarding). False when the kernel has
    // no IPv6 in these namespaces.
    bool AddIpv6(const InternetTopology& topo);

    // Runs fn on a new thread that has entered the namespace and joins it; the
    // calling thread stays where it is. Exceptions from fn are rethrown.
    static void RunIn(const std::string& ns, const std::function<void()>& fn);
    // argv prefixed so that it runs inside the namespace.
    static std::vector<std::string> InNamespace(const std::string& ns,
                                                std::vector<std::string> argv);

    // A short unique interface name ("<prefix><n>", at most 15 characters).
    std::string InterfaceName(const std::string& prefix);

  private:
    NetnsLab();
    std::string prefix_;
    std::vector<std::string> namespaces_;
    int counter_ = 0;
};

}  // namespace tv::test
