// The operating-system services one program uses. Each program's main builds
// them once (SystemPlatform) and hands them down; nothing reaches for them
// otherwise. Names no OS type: each OS layer implements it, and the tests
// implement it with scripted answers.
#pragma once

#include <memory>
#include <string>

#include "platform/autostart.h"
#include "platform/host.h"
#include "platform/instance_lock.h"
#include "platform/kernel_counter.h"
#include "platform/kernel_owners.h"
#include "platform/metrics_endpoint.h"
#include "platform/network_adapters.h"
#include "platform/network_changes.h"
#include "platform/packet_capture.h"
#include "platform/process_control.h"
#include "platform/process_list.h"
#include "platform/socket_tables.h"

namespace tv {

class Platform {
  public:
    virtual ~Platform() = default;

    // The clock, the program's paths, the locale and named shared memory.
    virtual Host& GetHost() = 0;
    // A new capture; each capturing monitor owns one.
    virtual std::unique_ptr<PacketCapture> CreatePacketCapture() = 0;
    virtual NetworkAdapterSource& NetworkAdapters() = 0;
    // A new watch of the network's changes; null where the OS cannot tell
    // (the meter then looks again now and then).
    virtual std::unique_ptr<NetworkChangeWatch> CreateNetworkChangeWatch() = 0;
    virtual SocketTableSource& SocketTables() = 0;
    virtual ProcessLister& ProcessList() = 0;
    virtual ProcessControl& Processes() = 0;
    // "Start with the desktop": the system's record of starting this program
    // when the user logs in.
    virtual AutostartService& Autostart() = 0;
    // Counting in the kernel from now until the results are destroyed: the
    // totals (counter) and the bytes of each owner (owners), each asked for
    // or not, or why the kernel cannot count them here (the meter then
    // captures packets, and finds owners in the socket tables). By default
    // it cannot.
    virtual KernelProgramsResult OpenKernelPrograms(bool counter, bool owners) {
        KernelProgramsResult result;
        if (counter) {
            result.counterReason = L"this system cannot count traffic in its kernel";
        }
        if (owners) {
            result.ownersReason = L"this system cannot count traffic per owner in its kernel";
        }
        return result;
    }
    // What a capture is made with, for the user ("libpcap").
    virtual std::wstring CaptureFacility() { return L"libpcap"; }
    // An endpoint serving metrics on "ADDR:PORT" ("[IPv6]:PORT") to the
    // clients in allow ("192.0.2.10, 2001:db8::/32"; empty: everyone) until it
    // is destroyed, or why it cannot (a bad address or list, a port in use).
    // Its threads start here, on the calling thread's privileges. Where the
    // OS layer has no endpoint, the result says so (unsupported).
    virtual MetricsEndpointResult OpenMetricsEndpoint(const std::string& listen,
                                                      const std::string& allow) = 0;

    // Takes the single-instance guard of that name for the rest of the
    // process's life. On kFailed, problem says what failed (path and error).
    virtual InstanceLockResult AcquireInstanceLock(const std::wstring& name,
                                                   std::wstring& problem) = 0;
    // True when a desktop display answers; false with the reason.
    virtual bool DisplayAvailable(std::string& reason) = 0;

    // Keeps, of the rights the program started with, only those its services
    // may need, and none of them in force: each service raises its own right
    // around the call that needs it (opening a capture, seeing other users'
    // processes, ending one, serving on a low port). Call at start, before any
    // other thread; false with problem when the OS refused (the program then
    // runs on with the rights it has).
    virtual bool LowerPrivileges(std::wstring& problem) = 0;

    // Turns the user's requests to end the program (Ctrl+C, a polite
    // termination request) into a flag that WaitForStopRequest reports, so
    // that the program ends cleanly. Call before any other thread starts.
    virtual bool InstallStopRequestHandlers() = 0;
    // Waits up to timeoutMs; true as soon as a stop has been requested.
    virtual bool WaitForStopRequest(int timeoutMs) = 0;
};

}  // namespace tv
