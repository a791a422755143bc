/*
 * Provides the test platform's workings: scripted packet capture, word of network changes, socket
 * tables, a process list and control, adapters, a recording metrics endpoint, stop requests and
 * autostart. The test and the engine's threads meet in shared objects: the test queues packets
 * into one PacketScript, and every capture the platform makes forwards Open, WaitForPackets, Take
 * and Wake to that same script. Every watch likewise shares one FakeNetworkChanges, which counts
 * announcements against those already heard. Socket rows get ids as they are kept, and
 * FindSocketHolders and StillHolds derive a handle from each id. Most objects guard their state
 * with their own mutex and signal waiters after unlocking.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include "support/ipv4_packet.h"
#include "tables/connection_tables.h"

namespace tv::test {
namespace {

// The capture the engine makes; the test scripts it through the platform.
class ScriptedCapture final : public PacketCapture {
  public:
    // The script's ownership is shared with the platform, so the test goes on scripting the same
    // queue that this capture drains.
    explicit ScriptedCapture(std::shared_ptr<PacketScript> script) : m_script(std::move(script)) {}
    bool Open(const CaptureTarget& target, CaptureStatus& status) override {
        return m_script->Open(target, status);
    }
    void WaitForPackets(int timeoutMs) override { m_script->WaitForPackets(timeoutMs); }
    // The error text is left untouched, because the script reports no read errors.
    CaptureRead Take(PacketSink& sink, std::wstring&) override { return m_script->Take(sink); }
    // Flush delivers whatever is still queued at once and ignores the timeout.
    void Flush(PacketSink& sink, int) override { m_script->Take(sink); }
    void Wake() override { m_script->Wake(); }
    // No drops are reported, whatever the test queued.
    std::uint64_t Dropped() const override { return 0; }
    // Close does nothing, so a later Open uses the same script and raises its Opens count again.
    void Close() override {}

  private:
    std::shared_ptr<PacketScript> m_script;
};

class ScriptedWatch final : public NetworkChangeWatch {
  public:
    explicit ScriptedWatch(std::shared_ptr<FakeNetworkChanges> changes)
        : m_changes(std::move(changes)) {}
    // The error text is written on every call, but it only matters when unavailable makes Open
    // return false.
    bool Open(std::wstring& error) override {
        error = L"scripted as unavailable";
        return !m_changes->unavailable;
    }
    // m_heard lives in the shared object, so a change heard through one watch is not heard again
    // through another.
    bool WaitForChange(int timeoutMs) override { return m_changes->WaitForChange(timeoutMs); }
    void Wake() override { m_changes->Wake(); }

  private:
    std::shared_ptr<FakeNetworkChanges> m_changes;
};

// The length on the wire a header states: IPv4's total length, or IPv6's
// payload length plus its 40-byte header.
std::uint32_t StatedLength(const std::vector<std::uint8_t>& p) {
    // A version nibble of 6 means IPv6: payload length bytes 0x00 0x14 give 40 + 20 = 60. A header
    // too short to hold the field gives 0.
    if (!p.empty() && (p[0] >> 4) == 6) {
        return p.size() >= 6 ? 40u + (p[4] << 8 | p[5]) : 0;
    }
    // Any other version is read as IPv4: bytes 0x05 0xDC at offsets 2 and 3 give 1500.
    return p.size() >= 4 ? (p[2] << 8 | p[3]) : 0;
}

void Deliver(const std::vector<std::vector<std::uint8_t>>& packets, PacketSink& sink) {
    for (const auto& p : packets) {
        // The wire length is what the header says, as a capture of headers reports it.
        const std::uint32_t total = StatedLength(p);
        // The larger of the stated and the real length is used, so a 28-byte packet stating 60000
        // reports 60000, and one whose header is too short to state anything reports its byte
        // count.
        IpPacketView view{p.data(), p.size(),
                          std::max<std::uint32_t>(total, static_cast<std::uint32_t>(p.size()))};
        sink.OnPacket(view);
    }
}

}  // namespace

// The count rises under the lock and the notify comes after unlocking, so the waiter can take the
// lock as soon as it wakes.
void FakeNetworkChanges::Announce() {
    {
        std::lock_guard lock(m_mutex);
        ++m_announced;
    }
    m_changed.notify_all();
}

// A Wake wins over a change: the call returns false and leaves the announcements unheard for the
// next call. Otherwise every announcement so far is marked heard at once, so three announcements
// before a wait give one true and then a timeout.
bool FakeNetworkChanges::WaitForChange(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_woken || m_heard < m_announced; });
    if (std::exchange(m_woken, false)) {
        return false;
    }
    const bool heard = m_heard < m_announced;
    m_heard = m_announced;
    return heard;
}

// If nobody is waiting, the flag stays set, and the next WaitForChange returns false without
// blocking.
void FakeNetworkChanges::Wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

// Notifying after the push wakes both a blocked WaitForPackets and a WaitUntilCounted that must
// see the queue again.
void PacketScript::Add(std::vector<std::uint8_t> packet) {
    {
        std::lock_guard lock(m_mutex);
        m_packets.push_back(std::move(packet));
    }
    m_changed.notify_all();
}

void PacketScript::Add(const std::vector<std::vector<std::uint8_t>>& packets) {
    {
        std::lock_guard lock(m_mutex);
        m_packets.insert(m_packets.end(), packets.begin(), packets.end());
    }
    m_changed.notify_all();
}

// Each direction is split into packets of at most 60000 bytes so that every length fits the 16-bit
// total-length field: down = 130000 gives 60000, 60000 and 10000. Zero queues nothing. Protocol 17
// is UDP, and received bytes travel from the peer to the adapter's address.
void PacketScript::AddInternetBytes(std::uint64_t down, std::uint64_t up) {
    // The meter counts the length an IPv4 header states, whatever follows it.
    auto split = [this](std::uint64_t bytes, const char* src, const char* dst) {
        while (bytes > 0) {
            const std::uint64_t length = std::min<std::uint64_t>(bytes, 60000);
            bytes -= length;
            Ipv4Fields f;
            f.src = src;
            f.dst = dst;
            f.protocol = 17;
            f.srcPort = 9000;
            f.dstPort = 40000;
            f.totalLength = static_cast<std::uint16_t>(length);
            Add(BuildIpv4(f));
        }
    };
    split(down, "203.0.113.5", "198.51.100.2");
    split(up, "198.51.100.2", "203.0.113.5");
}

// An empty queue alone is not enough, because Take empties it before Deliver runs outside the
// lock. m_waiting is true only while WaitForPackets is blocked on an empty script.
bool PacketScript::WaitUntilCounted() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return m_packets.empty() && m_waiting; });
}

CaptureTarget PacketScript::OpenedTarget() {
    std::lock_guard lock(m_mutex);
    return m_target;
}

int PacketScript::Opens() {
    std::lock_guard lock(m_mutex);
    return m_opens;
}

// The open is counted and its target recorded even when the refusal makes it fail, so tests can
// check what a refused open asked for.
bool PacketScript::Open(const CaptureTarget& target, CaptureStatus& status) {
    std::lock_guard lock(m_mutex);
    ++m_opens;
    m_target = target;
    if (!refusal.ok()) {
        status = refusal;
        return false;
    }
    return true;
}

// The call blocks only when nothing is queued and no Wake is pending. Setting m_waiting and
// notifying lets WaitUntilCounted see that the capture is idle.
void PacketScript::WaitForPackets(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (m_packets.empty() && !m_woken) {
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !m_packets.empty() || m_woken; });
        // The flag is cleared before returning, so WaitUntilCounted cannot report done while the
        // capture goes on to Take.
        m_waiting = false;
    }
    // A Wake is used up by one wait, including a wait that had not yet started when Wake came.
    m_woken = false;
}

// The whole queue is copied and cleared under the lock, then delivered after unlocking, so a slow
// sink does not block Add on the test thread. Returns Nothing when the queue is empty.
CaptureRead PacketScript::Take(PacketSink& sink) {
    std::unique_lock lock(m_mutex);
    if (m_packets.empty()) {
        return CaptureRead::Nothing;
    }
    const std::vector<std::vector<std::uint8_t>> batch(m_packets.begin(), m_packets.end());
    m_packets.clear();
    lock.unlock();
    Deliver(batch, sink);
    return CaptureRead::Packets;
}

void PacketScript::Wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

namespace {

// The rows as a table lists them: IPv4 rows first, in the order they came.
template <typename Row>
std::vector<Row> InTableOrder(const std::vector<Row>& kept) {
    // stable_partition keeps the order within each family: rows added as v6 A, v4 B, v6 C come out
    // as B, A, C.
    std::vector<Row> rows = kept;
    std::stable_partition(rows.begin(), rows.end(), [](const auto& row) { return !row.bIpv6; });
    return rows;
}

template <typename Row>
std::vector<Row> WithoutOwners(std::vector<Row> rows) {
    for (Row& row : rows) {
        if (row.qwSocketId != 0) {
            row.dwOwningPid = 0;
        }
    }
    return rows;
}

// The descriptor a fake socket is held by.
std::uint32_t HandleOf(std::uint64_t socketId) {
    // The low 32 bits of the id plus 2: id 1 gives handle 3. StillHolds recomputes it to compare.
    return static_cast<std::uint32_t>(socketId) + 2;
}

}  // namespace

// Each fetch is counted, and the rows keep their owners. The status is 0 on every call.
std::int32_t FakeSocketTables::FetchTcpTable(std::vector<TcpTableRow>& rows) {
    std::lock_guard lock(m_mutex);
    ++m_fetches;
    rows = InTableOrder(m_tcp);
    return 0;
}

std::int32_t FakeSocketTables::FetchUdpTable(std::vector<UdpTableRow>& rows) {
    std::lock_guard lock(m_mutex);
    ++m_fetches;
    rows = InTableOrder(m_udp);
    return 0;
}

// Listings raise the same counter as table fetches.
std::int32_t FakeSocketTables::ListTcpSockets(std::vector<TcpTableRow>& rows) {
    std::lock_guard lock(m_mutex);
    ++m_fetches;
    rows = WithoutOwners(InTableOrder(m_tcp));
    return 0;
}

std::int32_t FakeSocketTables::ListUdpSockets(std::vector<UdpTableRow>& rows) {
    std::lock_guard lock(m_mutex);
    ++m_fetches;
    rows = WithoutOwners(InTableOrder(m_udp));
    return 0;
}

// Every holder is reset first, then its id is looked up in the TCP rows and then the UDP rows; an
// id found in neither stays at the default. The pid reported is the row's current owner, so a
// HandOver shows up here.
void FakeSocketTables::FindSocketHolders(SocketHolders& holders) {
    std::lock_guard lock(m_mutex);
    ++m_holderSearches;
    for (auto& [id, holder] : holders) {
        holder = SocketHolder{};
        auto holds = [id = id](const auto& row) { return row.qwSocketId == id; };
        if (auto it = std::find_if(m_tcp.begin(), m_tcp.end(), holds); it != m_tcp.end()) {
            holder = {it->dwOwningPid, HandleOf(id)};
        } else if (auto u = std::find_if(m_udp.begin(), m_udp.end(), holds); u != m_udp.end()) {
            holder = {u->dwOwningPid, HandleOf(id)};
        }
    }
}

// True only while a row with this nonzero id remains, its owner is the holder's pid, and the
// handle matches the derived one. After Remove the row is gone, and after HandOver the pid
// differs, so both give false.
bool FakeSocketTables::StillHolds(std::uint64_t socketId, const SocketHolder& holder) {
    std::lock_guard lock(m_mutex);
    auto holds = [&](const auto& row) {
        return socketId != 0 && row.qwSocketId == socketId && row.dwOwningPid == holder.dwPid &&
               HandleOf(socketId) == holder.dwHandle;
    };
    return std::any_of(m_tcp.begin(), m_tcp.end(), holds) ||
           std::any_of(m_udp.begin(), m_udp.end(), holds);
}

// Called with the lock held. An endpoint that nobody holds (TIME-WAIT) is no
// open socket: it has no id.
template <typename Row>
void FakeSocketTables::Keep(std::vector<Row>& table, Row row) {
    bool held = true;
    if constexpr (std::is_same_v<Row, TcpTableRow>) {
        held = row.dwState != kTcpTimeWait;
    }
    // Ids come from one counter shared by TCP and UDP and start at 1, so they are unique across
    // both tables and are not reused after Remove.
    row.qwSocketId = held ? ++m_lastSocketId : 0;
    table.push_back(row);
}

// Unlike AddTcp6, a listening IPv4 row still carries the remote address and port 443.
void FakeSocketTables::AddTcp(std::uint16_t localPort, std::uint32_t pid, std::uint32_t state) {
    std::lock_guard lock(m_mutex);
    Keep(m_tcp, TcpTableRow{state, Ip("198.51.100.2"), PortToTableField(localPort),
                            Ip("203.0.113.5"), PortToTableField(443), pid});
}

void FakeSocketTables::AddUdp(std::uint16_t localPort, std::uint32_t pid) {
    std::lock_guard lock(m_mutex);
    Keep(m_udp, UdpTableRow{Ip("198.51.100.2"), PortToTableField(localPort), pid});
}

void FakeSocketTables::AddTcp6(std::uint16_t localPort, std::uint32_t pid, std::uint32_t state,
                               const std::wstring& localAddress) {
    // The row is built before the lock is taken, so a parse that throws adds nothing and leaves
    // the mutex free.
    TcpTableRow row;
    row.dwState = state;
    row.dwLocalPort = PortToTableField(localPort);
    row.dwOwningPid = pid;
    row.bIpv6 = true;
    row.ucLocalAddr = ParseIPv6(localAddress).value();  // throws for a text that is none
    // A listening row keeps its default remote address and port. An IPv4-mapped local address gets
    // an IPv4-mapped remote, so both ends stay in one form.
    if (state != kTcpListen) {
        row.ucRemoteAddr =
            ParseIPv6(IsIpv4Mapped(row.ucLocalAddr) ? L"::ffff:203.0.113.5" : L"2001:db8::5")
                .value();
        row.dwRemotePort = PortToTableField(443);
    }
    std::lock_guard lock(m_mutex);
    Keep(m_tcp, row);
}

void FakeSocketTables::AddUdp6(std::uint16_t localPort, std::uint32_t pid,
                               const std::wstring& localAddress) {
    UdpTableRow row;
    row.dwLocalPort = PortToTableField(localPort);
    row.dwOwningPid = pid;
    row.bIpv6 = true;
    row.ucLocalAddr = ParseIPv6(localAddress).value();  // throws for a text that is none
    std::lock_guard lock(m_mutex);
    Keep(m_udp, row);
}

// Every row on the port goes, in both tables and both families, TIME-WAIT ones included.
void FakeSocketTables::Remove(std::uint16_t localPort) {
    std::lock_guard lock(m_mutex);
    const std::uint32_t field = PortToTableField(localPort);
    std::erase_if(m_tcp, [field](const TcpTableRow& row) { return row.dwLocalPort == field; });
    std::erase_if(m_udp, [field](const UdpTableRow& row) { return row.dwLocalPort == field; });
}

// Only rows with an id change owner, so TIME-WAIT rows keep the old pid. Ids and handles stay as
// they were, so only the pid check in StillHolds tells the new holder from the old.
void FakeSocketTables::HandOver(std::uint16_t localPort, std::uint32_t pid) {
    std::lock_guard lock(m_mutex);
    const std::uint32_t field = PortToTableField(localPort);
    auto hand = [&](auto& table) {
        for (auto& row : table) {
            if (row.dwLocalPort == field && row.qwSocketId != 0) {
                row.dwOwningPid = pid;
            }
        }
    };
    hand(m_tcp);
    hand(m_udp);
}

int FakeSocketTables::Fetches() {
    std::lock_guard lock(m_mutex);
    return m_fetches;
}

int FakeSocketTables::HolderSearches() {
    std::lock_guard lock(m_mutex);
    return m_holderSearches;
}

// Each call is counted, a failing one too. On failure the entries are left as given. On success
// they come in ascending pid order, because m_processes is a map.
bool FakeProcessList::TakeSnapshot(std::vector<ProcessListEntry>& entries) {
    std::lock_guard lock(m_mutex);
    ++m_snapshots;
    if (fails) {
        return false;
    }
    entries.clear();
    for (const auto& [pid, entry] : m_processes) {
        entries.push_back(entry);
    }
    return true;
}

// Each call is counted. An unknown pid returns false and leaves the entry untouched.
bool FakeProcessList::Identify(std::uint32_t pid, ProcessListEntry& entry) {
    std::lock_guard lock(m_mutex);
    ++m_identifications;
    const auto it = m_processes.find(pid);
    if (it == m_processes.end()) {
        return false;
    }
    entry = it->second;
    return true;
}

// A new pid takes the next clock tick as its start time, while a running pid keeps its start time
// and only changes name. Set(10) gives 1, Set(20) gives 2, and End(10) then Set(10) gives 3, a new
// process.
void FakeProcessList::Set(std::uint32_t pid, const std::wstring& name) {
    std::lock_guard lock(m_mutex);
    auto [it, started] = m_processes.try_emplace(pid);
    it->second.dwPid = pid;
    it->second.strExeFile = name;
    if (started) {
        it->second.qwStartTime = ++m_clock;
    }
}

void FakeProcessList::End(std::uint32_t pid) {
    std::lock_guard lock(m_mutex);
    m_processes.erase(pid);
}

int FakeProcessList::Snapshots() {
    std::lock_guard lock(m_mutex);
    return m_snapshots;
}

int FakeProcessList::Identifications() {
    std::lock_guard lock(m_mutex);
    return m_identifications;
}

namespace {

class FakeOpenedProcess final : public OpenedProcess {
  public:
    FakeOpenedProcess(FakeProcessControl& control, std::uint32_t pid, std::wstring name)
        : m_control(control), m_pid(pid), m_name(std::move(name)) {}
    std::wstring ExecutableName() override { return m_name; }
    // Exit is read from the control's exited list, not from the process list.
    bool HasExited() override {
        const auto& exited = m_control.exited;
        return std::find(exited.begin(), exited.end(), m_pid) != exited.end();
    }
    // Terminate records the pid and reports success, but the process stays in FakeProcessList
    // until the test ends it.
    bool Terminate() override {
        m_control.ended.push_back(m_pid);
        return true;
    }
    // The timeout is ignored: the wait succeeds unless the pid is listed in runsOn.
    bool WaitForExit(int) override {
        const auto& runsOn = m_control.runsOn;
        return std::find(runsOn.begin(), runsOn.end(), m_pid) == runsOn.end();
    }

  private:
    FakeProcessControl& m_control;
    std::uint32_t m_pid;
    std::wstring m_name;
};

}  // namespace

// Each Open takes and counts a snapshot, so a failing list makes every Open return null. The name
// is taken at open and does not follow a later Set.
std::unique_ptr<OpenedProcess> FakeProcessControl::Open(std::uint32_t pid) {
    std::vector<ProcessListEntry> entries;
    if (!m_list.TakeSnapshot(entries)) {
        return nullptr;
    }
    for (const auto& entry : entries) {
        if (entry.dwPid == pid) {
            return std::make_unique<FakeOpenedProcess>(*this, pid, entry.strExeFile);
        }
    }
    return nullptr;
}

FakeAdapters::FakeAdapters() {
    NetworkAdapter adapter;
    adapter.name = "tvtest0";
    adapter.up = true;
    adapter.gateway = Ip("198.51.100.1");
    adapter.addresses.push_back({Ip("198.51.100.2"), Ip("255.255.255.0")});
    adapters = {adapter};
}

void FakeAdapters::Set(std::vector<NetworkAdapter> replacement) {
    std::lock_guard lock(m_mutex);
    adapters = std::move(replacement);
}

// The copy is made under the lock, so it cannot interleave with Set.
bool FakeAdapters::List(std::vector<NetworkAdapter>& out, std::wstring& error) {
    std::lock_guard lock(m_mutex);
    if (fails) {
        error = L"the test's adapters refuse to be listed";
        return false;
    }
    out = adapters;
    return true;
}

bool FakeAdapters::ListLocalAddresses(std::vector<NetworkAdapter>& out, std::wstring& error) {
    std::lock_guard lock(m_mutex);
    if (localFails) {
        error = L"the test's addresses refuse to be listed";
        return false;
    }
    // The same adapters are reported, each with its gateway cleared to 0.
    out = adapters;
    for (NetworkAdapter& adapter : out) {
        adapter.gateway = 0;  // the local list knows no gateways
    }
    return true;
}

FakePlatform::FakePlatform() {
    // The home directory is relative to the directory the tests run in.
    host.homeDir = L"./";
}

std::unique_ptr<PacketCapture> FakePlatform::CreatePacketCapture() {
    // Every capture made shares the platform's one script, so all of them draw from the same
    // queue.
    return std::make_unique<ScriptedCapture>(script);
}

std::unique_ptr<NetworkChangeWatch> FakePlatform::CreateNetworkChangeWatch() {
    return std::make_unique<ScriptedWatch>(changes);
}

namespace {

class RecordingEndpoint final : public MetricsEndpoint {
  public:
    RecordingEndpoint(std::shared_ptr<std::vector<std::shared_ptr<const MetricFamilies>>> log,
                      std::string listen)
        : log_(std::move(log)), listen_(std::move(listen)) {}
    // Each publish appends the families to the log shared with publishedMetrics, in the order they
    // come.
    void Publish(std::shared_ptr<const MetricFamilies> families) override {
        log_->push_back(std::move(families));
    }
    std::string ListeningOn() const override { return listen_; }

  private:
    std::shared_ptr<std::vector<std::shared_ptr<const MetricFamilies>>> log_;
    std::string listen_;
};

}  // namespace

MetricsEndpointResult FakePlatform::OpenMetricsEndpoint(const std::string& listen,
                                                        const std::string& allow) {
    // The requested listen and allow values are recorded even when the open fails. A non-empty
    // metricsProblem yields a problem and no endpoint.
    metricsListen = listen;
    metricsAllow = allow;
    MetricsEndpointResult result;
    if (!metricsProblem.empty()) {
        result.problem = metricsProblem;
    } else {
        result.endpoint = std::make_unique<RecordingEndpoint>(publishedMetrics, listen);
    }
    return result;
}

bool FakePlatform::WaitForStopRequest(int timeoutMs) {
    std::unique_lock lock(m_stopMutex);
    // Returns true at once once RequestStop has run; otherwise false when the timeout passes.
    return m_stop.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_stopRequested; });
}

void FakePlatform::RequestStop() {
    {
        std::lock_guard lock(m_stopMutex);
        m_stopRequested = true;
    }
    m_stop.notify_all();
}

KernelProgramsResult FakePlatform::OpenKernelPrograms(bool counter, bool owners) {
    // The base Platform's answer comes first. A hook replaces a part only when that part was asked
    // for and the hook is set, and the counter's reason is cleared whatever the hook returns.
    KernelProgramsResult result = Platform::OpenKernelPrograms(counter, owners);
    if (counter && openKernelCounter) {
        result.counter = openKernelCounter();
        result.counterReason.clear();
    }
    if (owners && openKernelOwners) {
        KernelOwnersResult opened = openKernelOwners();
        result.owners = std::move(opened.owners);
        result.ownersReason = std::move(opened.reason);
    }
    return result;
}

// Unavailability is checked before a scripted failure. Neither case changes enabled or the changes
// count.
bool FakeAutostart::Change(bool on, std::wstring& problem) {
    if (!available) {
        problem = L"no place for the autostart record";
        return false;
    }
    if (!failure.empty()) {
        problem = failure;
        return false;
    }
    enabled = on;
    ++changes;
    return true;
}

}  // namespace tv::test
