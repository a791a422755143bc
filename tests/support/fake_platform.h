// A platform for tests that need neither root, nor namespaces, nor a display:
// packets are scripted, the clock is set by hand, and the socket tables,
// processes and adapters answer what the test says. The meter engine runs on
// it exactly as on the real one, capture thread included.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_host.h"

namespace tv::test {

// The packets a capture will see, shared by the platform (which the test
// scripts) and the capture the engine made from it.
class PacketScript {
  public:
    // Queues IPv4 or IPv6 packets (from the IP header on) for the capture.
    void Add(std::vector<std::uint8_t> packet);
    void Add(const std::vector<std::vector<std::uint8_t>>& packets);
    // Queues UDP packets between the fake adapter's address 198.51.100.2 and
    // the Internet peer 203.0.113.5 that count exactly `down` bytes received
    // and `up` bytes sent.
    void AddInternetBytes(std::uint64_t down, std::uint64_t up);
    // Blocks until the capture has counted every scripted packet: the script
    // is empty and the capture thread is waiting for more. False after 10 s.
    bool WaitUntilCounted();

    // How Open answers; ok() by default.
    CaptureStatus refusal;
    // What Open was asked to capture.
    CaptureTarget OpenedTarget();
    int Opens();

    // The capture's side.
    bool Open(const CaptureTarget& target, CaptureStatus& status);
    void WaitForPackets(int timeoutMs);
    CaptureRead Take(PacketSink& sink);
    void Wake();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<std::uint8_t>> m_packets;
    bool m_woken = false;
    bool m_waiting = false;  // the capture thread waits in ReadBatch, script empty
    CaptureTarget m_target;
    int m_opens = 0;
};

// Every endpoint but a TIME-WAIT one is a socket with an id, held by its
// owner; listing the sockets leaves their owners to FindSocketHolders.
class FakeSocketTables final : public SocketTableSource {
  public:
    bool FacilityPresent() override { return facility; }
    bool HasTcpTable() override { return true; }
    bool HasUdpTable() override { return true; }
    std::int32_t FetchTcpTable(std::vector<TcpTableRow>& rows) override;
    std::int32_t FetchUdpTable(std::vector<UdpTableRow>& rows) override;
    std::int32_t ListTcpSockets(std::vector<TcpTableRow>& rows) override;
    std::int32_t ListUdpSockets(std::vector<UdpTableRow>& rows) override;
    void FindSocketHolders(SocketHolders& holders) override;
    bool StillHolds(std::uint64_t socketId, const SocketHolder& holder) override;

    // A listening or connected TCP endpoint (ports in host order).
    void AddTcp(std::uint16_t localPort, std::uint32_t pid, std::uint32_t state = kTcpEstablished);
    void AddUdp(std::uint16_t localPort, std::uint32_t pid);
    // IPv6 endpoints on localAddress, any text form: "::" for a dual-stack
    // socket, "::ffff:198.51.100.2" for one that talks to an IPv4 peer. A TCP
    // one talks to 2001:db8::5 port 443 (or, when its local address is
    // IPv4-mapped, ::ffff:203.0.113.5), unless it listens. The tables list
    // the rows in the order they were added, IPv4 rows before IPv6 rows.
    void AddTcp6(std::uint16_t localPort, std::uint32_t pid, std::uint32_t state = kTcpEstablished,
                 const std::wstring& localAddress = L"2001:db8::2");
    void AddUdp6(std::uint16_t localPort, std::uint32_t pid,
                 const std::wstring& localAddress = L"2001:db8::2");
    // Removes the endpoints on that local port (their sockets are closed).
    void Remove(std::uint16_t localPort);
    // The sockets on that local port go on in another process (handed over,
    // or kept by a child when their first holder ends).
    void HandOver(std::uint16_t localPort, std::uint32_t pid);
    // Table fetches and socket listings.
    int Fetches();
    // Looks through every process's descriptors.
    int HolderSearches();

    bool facility = true;

  private:
    template <typename Row>
    void Keep(std::vector<Row>& table, Row row);

    std::mutex m_mutex;
    std::vector<TcpTableRow> m_tcp;
    std::vector<UdpTableRow> m_udp;
    std::uint64_t m_lastSocketId = 0;
    int m_fetches = 0;
    int m_holderSearches = 0;
};

// Processes by id; each one started at a moment of its own, so that an id
// ended and given again is a new process.
class FakeProcessList final : public ProcessLister {
  public:
    bool TakeSnapshot(std::vector<ProcessListEntry>& entries) override;
    bool Identify(std::uint32_t pid, ProcessListEntry& entry) override;
    // A process that starts, or (for an id running) starts another program.
    void Set(std::uint32_t pid, const std::wstring& name);
    void End(std::uint32_t pid);
    int Snapshots();
    int Identifications();
    bool fails = false;

  private:
    std::mutex m_mutex;
    std::map<std::uint32_t, ProcessListEntry> m_processes;
    std::uint64_t m_clock = 0;
    int m_snapshots = 0;
    int m_identifications = 0;
};

class FakeProcessControl final : public ProcessControl {
  public:
    explicit FakeProcessControl(FakeProcessList& list) : m_list(list) {}
    std::unique_ptr<OpenedProcess> Open(std::uint32_t pid) override;
    std::uint32_t OwnProcessId() override { return ownPid; }
    std::vector<std::uint32_t> ended;
    std::vector<std::uint32_t> exited;  // ended, not yet collected
    std::vector<std::uint32_t> runsOn;  // told to end, they do not
    std::uint32_t ownPid = 4000000;

  private:
    FakeProcessList& m_list;
};

// One Internet-facing adapter, "tvtest0", 198.51.100.2/24 via 198.51.100.1,
// unless the test replaces the list.
class FakeAdapters final : public NetworkAdapterSource {
  public:
    FakeAdapters();
    bool List(std::vector<NetworkAdapter>& adapters, std::wstring& error) override;
    bool ListLocalAddresses(std::vector<NetworkAdapter>& adapters, std::wstring& error) override;
    // Replaces the list while a capture thread may be asking for it.
    void Set(std::vector<NetworkAdapter> replacement);
    // Set them before the capture starts, or through Set.
    std::vector<NetworkAdapter> adapters;
    bool fails = false;       // the adapter query fails
    bool localFails = false;  // the local address list fails

  private:
    std::mutex m_mutex;
};

// "Start with the desktop" kept in memory.
class FakeAutostart final : public AutostartService {
  public:
    bool Available() override { return available; }
    bool Enabled() override { return available && enabled; }
    bool Enable(std::wstring& problem) override { return Change(true, problem); }
    bool Disable(std::wstring& problem) override { return Change(false, problem); }
    std::wstring Where() override { return where; }

    bool available = true;  // false: the user has nowhere to keep it
    bool enabled = false;   // as the system has it now
    std::wstring failure;   // not empty: changes fail saying this
    std::wstring where = L"the fake autostart record";
    int changes = 0;

  private:
    bool Change(bool on, std::wstring& problem);
};

// Word of network changes as the test gives it. Every watch the platform
// makes hears the same words.
class FakeNetworkChanges {
  public:
    // One change of the network, heard by the watch.
    void Announce();
    // The watch's side.
    bool WaitForChange(int timeoutMs);
    void Wake();
    bool unavailable = false;  // the watch cannot be opened

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_announced = 0;
    std::uint64_t m_heard = 0;
    bool m_woken = false;
};

class FakePlatform final : public Platform {
  public:
    FakePlatform();

    Host& GetHost() override { return host; }
    std::unique_ptr<PacketCapture> CreatePacketCapture() override;
    NetworkAdapterSource& NetworkAdapters() override { return adapters; }
    std::unique_ptr<NetworkChangeWatch> CreateNetworkChangeWatch() override;
    SocketTableSource& SocketTables() override { return tables; }
    ProcessLister& ProcessList() override { return processes; }
    ProcessControl& Processes() override { return control; }
    AutostartService& Autostart() override { return autostart; }
    // The kernel's counting as openKernelCounter and openKernelOwners make
    // it; without them, the platform's answer (it cannot).
    KernelProgramsResult OpenKernelPrograms(bool counter, bool owners) override;
    // An endpoint that keeps what is published in publishedMetrics; fails
    // with metricsProblem when that is set.
    MetricsEndpointResult OpenMetricsEndpoint(const std::string& listen,
                                              const std::string& allow) override;
    InstanceLockResult AcquireInstanceLock(const std::wstring&, std::wstring& problem) override {
        problem = lockProblem;
        return lockResult;
    }
    bool DisplayAvailable(std::string&) override { return true; }
    bool LowerPrivileges(std::wstring&) override { return true; }
    bool InstallStopRequestHandlers() override { return true; }
    bool WaitForStopRequest(int timeoutMs) override;
    // Makes WaitForStopRequest answer true from now on.
    void RequestStop();

    FakeHost host;
    std::shared_ptr<PacketScript> script = std::make_shared<PacketScript>();
    FakeAdapters adapters;
    std::shared_ptr<FakeNetworkChanges> changes = std::make_shared<FakeNetworkChanges>();
    FakeSocketTables tables;
    FakeProcessList processes;
    FakeProcessControl control{processes};
    FakeAutostart autostart;
    std::function<KernelOwnersResult()> openKernelOwners;
    std::function<std::unique_ptr<KernelCounter>()> openKernelCounter;
    InstanceLockResult lockResult = InstanceLockResult::kAcquired;
    std::wstring lockProblem;     // what a failed lock says
    std::wstring metricsProblem;  // what a failed metrics endpoint says
    std::string metricsListen;    // where the endpoint was asked to listen
    std::string metricsAllow;     // the clients it was asked to allow
    // Every set of families published, in order (shared with the endpoint).
    std::shared_ptr<std::vector<std::shared_ptr<const MetricFamilies>>> publishedMetrics =
        std::make_shared<std::vector<std::shared_ptr<const MetricFamilies>>>();

  private:
    std::mutex m_stopMutex;
    std::condition_variable m_stop;
    bool m_stopRequested = false;
};

}  // namespace tv::test
