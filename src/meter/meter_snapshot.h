// What one tick of the meter found: a value handed to the faces (the desktop
// window, the terminal), which render it and compute nothing of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/flow_ring.h"
#include "meter/sampling.h"
#include "process/process_info.h"

namespace tv {

enum class CaptureState {
    kStarting,     // the capture is still being set up
    kCapturing,    // packets are being counted
    kFailed,       // the capture could not start, or has ended (captureFailure says why)
    kNoInterface,  // no interface faces the Internet: measuring starts when one does
};

// The line the tooltip adds while no interface faces the Internet (a key of
// the localizer).
inline constexpr const wchar_t* kNoInterfaceText = L"No Internet-facing network interface";

// What the meter has counted since it started, and what it lost.
struct MeterTotals {
    std::uint64_t downTotal = 0;  // both families
    std::uint64_t upTotal = 0;
    std::uint64_t downTotalIpv6 = 0;  // the IPv6 part
    std::uint64_t upTotalIpv6 = 0;
    std::uint64_t droppedPackets = 0;  // dropped by the OS before the capture saw them
    FlowLoss flowLoss;                 // flow records (and bytes) the queue's bound dropped
};

// The name of the traffic without an owner: a '/' is in no executable's name.
inline constexpr const wchar_t* kUnattributedName = L"[no owner/unattributed]";

// How traffic finds its executable: counted for its owner in the kernel as
// it passes, or looked up by its port in the socket tables at the tick.
enum class Attribution {
    kTables,
    kKernel,
};

// Which way, for the user (keys of the localizer): the terminal's start line,
// the log, and the unattributed row's tooltip.
inline constexpr const wchar_t* kKernelAttributionText =
    L"Per-executable traffic is counted in the kernel";
inline constexpr const wchar_t* kTablesAttributionText =
    L"Per-executable traffic comes from the socket tables";
inline constexpr const wchar_t* kNotInKernelText = L"not in the kernel";
// What the unattributed row holds, each way.
inline constexpr const wchar_t* kKernelUnattributedText =
    L"Traffic of no program: what the system sends for connections already closed, and "
    L"packets no socket sent or received.";
inline constexpr const wchar_t* kTablesUnattributedText =
    L"Traffic whose program was not found: connections closed before the tick, sockets the "
    L"meter may not look into, other protocols.";

// How the totals are counted: by the kernel where the packets pass (no
// packet reaches the meter), or by capturing the packets (libpcap) and
// counting them in the meter.
enum class CaptureWay {
    kPcap,
    kKernel,
};

// Which way, for the user (keys of the localizer): the terminal's start line,
// the log and the About box.
inline constexpr const wchar_t* kKernelCaptureText = L"Traffic is counted in the kernel";
// The capture's text is followed by what captures ("libpcap").
inline constexpr const wchar_t* kPcapCaptureText = L"Traffic is captured with";

struct MeterSnapshot {
    std::uint64_t tick = 0;       // 1 for the first tick
    std::uint32_t tickCount = 0;  // the tick count (ms) it was taken at

    // Speeds in bytes per second since the previous tick, and their texts.
    float downSpeed = 0;
    float upSpeed = 0;
    std::wstring downText;
    std::wstring upText;
    // The tray tooltip: the two speed lines, and the capture failure when
    // there is one.
    std::wstring tooltip;
    // Bytes since the capture began, both families, and the IPv6 part of each.
    std::uint64_t downTotal = 0;
    std::uint64_t upTotal = 0;
    std::uint64_t downTotalIpv6 = 0;
    std::uint64_t upTotalIpv6 = 0;

    // The graph: this tick's two samples and the scale to draw them on.
    std::int32_t downSample = 0;
    std::int32_t upSample = 0;
    GraphScale scale;

    // The capture.
    CaptureState captureState = CaptureState::kStarting;
    std::wstring captureFailure;              // one line for the user; empty unless failed
    std::string interfaceName;                // as the user knows it (UTF-8); empty until set up
    std::wstring address;                     // the monitored address, dotted
    std::wstring mask;                        // its subnet mask, dotted
    std::vector<std::wstring> ipv6Addresses;  // the global IPv6 addresses watched
    std::uint64_t moves = 0;                  // times the capture followed the network
    std::uint64_t droppedPackets = 0;         // dropped by the OS before the capture saw them
    std::size_t flowRecords = 0;              // flow records this tick drained
    FlowLoss flowLoss;                        // records (and their bytes) the queue's bound dropped

    // Per executable, by name; empty while the accounting has not started.
    bool processesAccounted = false;
    Attribution attribution = Attribution::kTables;
    std::wstring attributionReason;  // why not in the kernel; empty when it is
    // How the totals are counted, and why not in the kernel.
    CaptureWay captureWay = CaptureWay::kPcap;
    std::wstring captureAttachment;  // how the kernel's counting is attached ("tcx")
    std::wstring captureFacility;    // what captures the packets ("libpcap", "Npcap")
    std::wstring captureReason;
    std::vector<ProcessInfo> processes;
    // The traffic no executable was found for, named for the user with a
    // name no executable can have; zero while there is none.
    ProcessInfo unattributed;
};

}  // namespace tv
