/*
 * Turns the kernel counter's per-interface byte counts into the traffic totals, and its per-flow
 * records into the flow queue. Each reading is compared, per interface identity, with what was
 * already taken, and only the growth of the counted interface and of retiring interfaces is added.
 * Readings are kept for a while, so that a move to another interface can count its traffic from
 * shortly before the move was noticed. SetUp chooses the first target and sets the kernel's rules,
 * FollowChange chooses again on each change, and CatchUp reads counts and then flows. The shared
 * state is guarded by takeMutex_, and Report runs under mutex_.
 */
#include "capture/kernel_monitor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/wide_text.h"
#include "capture/adapter_choice.h"
#include "log/log.h"

namespace tv {
namespace {

// The total of all four directions. MoveTo uses it to tell whether a reading lies beyond what was
// taken.
std::uint64_t Sum(const DirectionBytes& b) {
    return b.recv4 + b.send4 + b.recv6 + b.send6;
}

// A counter that went backwards gives 0 for that direction instead of wrapping: now 100 and before
// 150 gives 0, not 2^64 - 50.
DirectionBytes Growth(const DirectionBytes& now, const DirectionBytes& before) {
    auto grown = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    return {grown(now.recv4, before.recv4), grown(now.send4, before.send4),
            grown(now.recv6, before.recv6), grown(now.send6, before.send6)};
}

// Single writer at a time (the monitor's lock): a plain load and store keeps
// each total indivisible for readers.
void AddTo(std::atomic<std::uint64_t>& total, std::uint64_t bytes) {
    total.store(total.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

std::uint32_t Raw32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A kernel's flow as the queue keeps flows (an IPv6 address as its fold).
FlowInfo ToRecord(const KernelFlow& flow, std::uint32_t localIpv4) {
    const std::uint8_t* remote = flow.remote.data();
    // An IPv6 remote address is folded to one 32-bit key by XOR of its four words as they lie, so
    // distinct addresses can share a key. An IPv4 address is used as it stands.
    const std::uint32_t remoteKey =
        flow.ipv6 ? Raw32(remote) ^ Raw32(remote + 4) ^ Raw32(remote + 8) ^ Raw32(remote + 12)
                  : Raw32(remote);
    // Only IPv4 flows carry the local address; IPv6 flows use 0 on our side. Source and
    // destination then follow the flow's direction.
    const std::uint32_t localKey = flow.ipv6 ? 0 : localIpv4;
    FlowInfo r;
    r.dwSrcIp = flow.upload ? localKey : remoteKey;
    r.dwDstIp = flow.upload ? remoteKey : localKey;
    r.wSrcPort = flow.upload ? flow.localPort : flow.remotePort;
    r.wDstPort = flow.upload ? flow.remotePort : flow.localPort;
    // Protocol 6 (TCP) becomes 1, 17 (UDP) becomes 0, and any other becomes -1.
    r.cProtocolType = flow.protocol == 6 ? 1 : flow.protocol == 17 ? 0 : -1;
    r.bUpload = flow.upload;
    r.bIpv6 = flow.ipv6;
    r.llLength = static_cast<std::int64_t>(flow.bytes);
    return r;
}

bool Listed(const std::vector<NetworkAdapter>& adapters, const std::string& name) {
    return std::any_of(adapters.begin(), adapters.end(),
                       [&](const NetworkAdapter& a) { return a.name == name; });
}

}  // namespace

KernelMonitor::KernelMonitor(std::unique_ptr<KernelCounter> counter, NetworkAdapterSource& adapters,
                             TrafficTotals& totals, FlowQueue& queue, MonitorOptions options)
    : TrafficMonitor(adapters, options.countIpv6),
      counter_(std::move(counter)),
      totals_(totals),
      queue_(queue),
      options_(std::move(options)),
      attachment_(counter_ ? counter_->Attachment() : std::wstring()) {}

KernelMonitor::~KernelMonitor() {
    Stop();
}

bool KernelMonitor::CatchUp() {
    std::lock_guard<std::mutex> take(takeMutex_);
    // Returns false before the monitor is ready, or once Run has released the counter.
    if (!counter_ || !IsReady()) {
        return false;
    }
    // Flows are taken even when the counts could not be read; the result reports only the counts.
    const bool read = ReadCounts(Clock::now());
    TakeFlows();
    return read;
}

bool KernelMonitor::ReadCounts(Clock::time_point now) {
    std::vector<InterfaceCount> counts;
    std::wstring error;
    if (!counter_->Read(counts, error)) {
        // Only the first of a run of failed reads is logged; readFailing_ resets on the next
        // success.
        if (!readFailing_) {
            LogError(L"%ls", error.c_str());
        }
        readFailing_ = true;
        return false;
    }
    readFailing_ = false;
    DirectionBytes grown;
    for (const InterfaceCount& count : counts) {
        // An interface made anew under a name has another identity, and its
        // counts begin at 0.
        Counted& counted = interfaces_[count.identity];
        counted.interfaceName = count.interfaceName;
        // Only the counted interface and those still retiring add to the totals. Every interface
        // still has its reading recorded, so MoveTo can later start from it.
        const bool taken =
            count.interfaceName == counted_ || retiring_.count(count.interfaceName) != 0;
        if (taken) {
            // taken follows the counts, so each byte is added once: with taken at 1000 and a
            // reading of 1500, 500 is added and taken becomes 1500.
            const DirectionBytes more = Growth(count.bytes, counted.taken);
            grown.recv4 += more.recv4;
            grown.send4 += more.send4;
            grown.recv6 += more.recv6;
            grown.send6 += more.send6;
            counted.taken = count.bytes;
        }
        counted.readings.push_back({now, count.bytes});
        // Drops readings older than kHistory, but always keeps the latest two.
        while (counted.readings.size() > 2 && now - counted.readings.front().at > kHistory) {
            counted.readings.pop_front();
        }
    }
    AddTo(totals_.totalDownBytes, grown.Recv());
    AddTo(totals_.totalUpBytes, grown.Send());
    AddTo(totals_.ipv6DownBytes, grown.recv6);
    AddTo(totals_.ipv6UpBytes, grown.send6);
    // Interfaces no longer counted (their last counts were in this reading).
    std::erase_if(interfaces_, [&](const auto& entry) {
        return std::none_of(counts.begin(), counts.end(),
                            [&](const InterfaceCount& c) { return c.identity == entry.first; });
    });
    if (!retiring_.empty()) {
        // Their counts until now are taken; from now on they are candidates
        // like the others, and their flows no longer needed.
        retiring_.clear();
        std::wstring why;
        // The reason is discarded here: a refusal is only logged, inside ApplyRules.
        ApplyRules(why);
    }
    return true;
}

void KernelMonitor::TakeFlows() {
    std::vector<KernelFlow> flows;
    std::uint64_t lostPackets = 0;
    std::uint64_t lostBytes = 0;
    std::wstring error;
    // Unlike a failed read, a failed take is logged every time, and it pushes nothing.
    if (!counter_->TakeFlows(flows, lostPackets, lostBytes, error)) {
        LogError(L"%ls", error.c_str());
        return;
    }
    if (!flows.empty()) {
        // One writer serves the whole batch, and it is opened only when there are flows.
        FlowQueue::Writer writer(queue_);
        for (const KernelFlow& flow : flows) {
            writer.Push(ToRecord(flow, watched_.address));
        }
    }
    if (lostPackets > 0) {
        // Once per tick, however many the bound turned away.
        LogWarning(
            L"the kernel's record of flows was full: %llu packets of %llu bytes were not recorded "
            L"per flow (the totals count them)",
            static_cast<unsigned long long>(lostPackets),
            static_cast<unsigned long long>(lostBytes));
        // Besides the log, the kernel's loss is added to the queue's own count of losses.
        queue_.CountLossElsewhere(FlowLoss{lostPackets, lostBytes});
    }
}

bool KernelMonitor::ApplyRules(std::wstring& why) {
    std::vector<CountRule> rules;
    // Flows are requested only when the queue keeps records: then always for the watched target,
    // and for a candidate only while it retires, so its last flows can still be taken.
    const bool flows = queue_.KeepsRecords();
    if (watching_) {
        rules.push_back({watched_, flows});
    }
    for (const CaptureTarget& candidate : candidates_) {
        rules.push_back({candidate, flows && retiring_.count(candidate.interfaceName) != 0});
    }
    std::map<std::string, std::wstring> uncounted;
    counter_->SetRules(rules, uncounted);
    // Only a refusal of the watched interface fails the call, and it stops at that entry. Refusals
    // of candidates are logged at debug level and otherwise ignored.
    for (const auto& [name, reason] : uncounted) {
        if (watching_ && name == watched_.interfaceName) {
            why = L"the kernel cannot count on " + FromUtf8(name) + L": " + reason;
            LogError(L"%ls", why.c_str());
            return false;
        }
        LogDebug(L"the kernel cannot count on %ls: %ls", FromUtf8(name).c_str(), reason.c_str());
    }
    return true;
}

void KernelMonitor::Watch(const std::optional<CaptureTarget>& target) {
    watching_ = target.has_value();
    watched_ = target ? *target : CaptureTarget{};
    // onWatching is told of every call, even when the target is unchanged.
    if (options_.onWatching) {
        options_.onWatching(target);
    }
}

void KernelMonitor::MoveTo(const std::string& interfaceName, Clock::time_point noticed) {
    // The interface counted until now retires, so that its traffic up to the next reading is still
    // taken. The new one leaves retiring in case it is a move back.
    if (!counted_.empty() && counted_ != interfaceName) {
        retiring_.insert(counted_);
    }
    retiring_.erase(interfaceName);
    counted_ = interfaceName;
    // Its counters as last read (the latest interface of that name); one not
    // read yet counts from the moment its counting began.
    Counted* found = nullptr;
    for (auto& [identity, known] : interfaces_) {
        if (known.interfaceName == interfaceName) {
            found = &known;  // identities grow: the last is the latest
        }
    }
    if (found == nullptr) {
        return;
    }
    Counted& counted = *found;
    // The traffic that took the new way before the notice: from the last
    // reading early enough, never before what was taken already.
    const Reading* from = nullptr;
    // Keeps the latest reading at least kNoticeMargin before the notice. For example, with
    // readings at 0 s, 2 s and 4 s, a notice at 5 s and a margin of 2 s, the cutoff is 3 s, so the
    // reading at 2 s is chosen.
    for (const Reading& reading : counted.readings) {
        if (reading.at <= noticed - kNoticeMargin) {
            from = &reading;
        }
    }
    // Bytes carried before that reading are skipped, and those after it are added by the next
    // ReadCounts. taken only moves forward, so nothing already added is added again.
    if (from != nullptr && Sum(from->bytes) > Sum(counted.taken)) {
        counted.taken = from->bytes;
    }
}

bool KernelMonitor::SetUp() {
    std::optional<CaptureTarget> target;
    std::vector<NetworkAdapter> adapters;
    std::wstring reason;
    // A failed choice fails the monitor and returns false, so Run skips its wait loop.
    if (!Choose(target, adapters, reason)) {
        Fail(CaptureError::Failed, reason);
        return false;
    }
    std::lock_guard<std::mutex> take(takeMutex_);
    candidates_ = StandbyTargets(adapters, target ? target->interfaceName : std::string(),
                                 countIpv6_, std::numeric_limits<std::size_t>::max());
    // Having no target is not a failure: the candidates' rules are still set, and returning true
    // keeps Run waiting for a change.
    if (!target) {
        LogError(L"slist->iAddressCount <= 0");
        ApplyRules(reason);
        Fail(CaptureError::NoAddress, kNoInterfaceReason);
        return true;  // waits for an interface to appear
    }
    watching_ = true;
    watched_ = *target;
    counted_ = target->interfaceName;
    // If the kernel refuses the chosen interface, the watched state is undone before failing.
    if (!ApplyRules(reason)) {
        watching_ = false;
        counted_.clear();
        Fail(CaptureError::Failed, reason);
        return false;
    }
    {
        // Report runs under mutex_ while takeMutex_ is still held.
        std::lock_guard<std::mutex> lock(mutex_);
        Report(target, CaptureStatus{});
    }
    Watch(target);
    return true;
}

void KernelMonitor::FollowChange(Clock::time_point noticed) {
    std::optional<CaptureTarget> next;
    std::vector<NetworkAdapter> adapters;
    std::wstring reason;
    if (!Choose(next, adapters, reason)) {
        return;  // the machine's addresses cannot be listed now; the next change tries again
    }
    // The reported target is read before takeMutex_ is taken; CountMove later compares it with the
    // new choice.
    const std::optional<CaptureTarget> current = Target();
    std::lock_guard<std::mutex> take(takeMutex_);
    const std::string here = watching_ ? watched_.interfaceName : std::string();
    // What is watched now: on the same interface what lingers of the
    // addresses it had; nothing chosen while the interface is still there,
    // what it watched; else the choice.
    std::optional<CaptureTarget> watch = next;
    if (watching_ && next && next->interfaceName == here) {
        watch = LingeringTarget(*next, watched_);
    } else if (watching_ && !next && Listed(adapters, here)) {
        watch = watched_;
    }
    // It is a move when the watched interface's name changes or nothing is watched any more. An
    // address change on the same interface is not a move.
    const bool moved = watch ? watch->interfaceName != here : watching_;
    if (moved) {
        if (watch) {
            MoveTo(watch->interfaceName, noticed);
        } else {
            // With nothing to watch, the counted interface retires and no new interface is
            // counted.
            retiring_.insert(counted_);
            counted_.clear();
        }
    }
    // Compares whole targets, so a changed address on the same interface counts as a change of
    // watch.
    const bool watchChanged = watch.has_value() != watching_ || (watch && *watch != watched_);
    if (watchChanged) {
        watching_ = watch.has_value();
        watched_ = watch ? *watch : CaptureTarget{};
    }
    candidates_ = StandbyTargets(adapters, watching_ ? watched_.interfaceName : std::string(),
                                 countIpv6_, std::numeric_limits<std::size_t>::max());
    CaptureStatus status;
    if (!next) {
        status = {CaptureError::NoAddress, kNoInterfaceReason};
    }
    if (!ApplyRules(reason)) {
        status = {CaptureError::Failed, reason};
    }
    if (watchChanged && options_.onWatching) {
        options_.onWatching(watching_ ? std::optional<CaptureTarget>(watched_) : std::nullopt);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed rule set reports no target. A missing address still reports the choice, which
        // is empty then.
        Report(status.ok() || status.error == CaptureError::NoAddress ? next : std::nullopt,
               status);
    }
    if (next == current && status.ok()) {
        return;
    }
    if (next != current) {
        CountMove(noticed, next, current, status);
    }
}

std::uint32_t KernelMonitor::Run() {
    // The totals start from zero on each run; from then on only growth is added.
    totals_.totalUpBytes = 0;
    totals_.totalDownBytes = 0;
    totals_.ipv6UpBytes = 0;
    totals_.ipv6DownBytes = 0;
    const bool ok = SetUp();
    // Runs whether or not SetUp succeeded.
    MarkReady();
    if (ok) {
        Clock::time_point noticed;
        std::int64_t noticedUs = 0;
        while (!m_bStop.load(std::memory_order_relaxed)) {
            WaitForChangeOrStop();
            if (m_bStop.load(std::memory_order_relaxed)) {
                break;
            }
            if (TakeChange(noticed, noticedUs)) {
                FollowChange(noticed);
            }
        }
    }
    // The last counts, then the kernel's counting goes (nothing stays attached).
    std::lock_guard<std::mutex> take(takeMutex_);
    // The final read and take run under takeMutex_, so no CatchUp runs alongside them. They are
    // skipped when setup failed.
    if (ok) {
        ReadCounts(Clock::now());
        TakeFlows();
    }
    // Once the counter is released, later CatchUp calls return false.
    counter_.reset();
    return 0;
}

}  // namespace tv
