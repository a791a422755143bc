// Word of network changes from IP Helper: an interface, a unicast address or
// a route came, went or changed. The system calls back on a thread of its
// own; the callbacks only set an event that the watch waits for.
#include <winsock2.h>
#include <ws2ipdef.h>  // before the IP Helper headers, which build on it

#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

class IpChangeWatch final : public NetworkChangeWatch {
  public:
    IpChangeWatch()
        : m_changed(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    ~IpChangeWatch() override {
        // Cancelling waits for callbacks in progress, so none runs afterwards.
        for (HANDLE notification : {m_interfaces, m_addresses, m_routes}) {
            if (notification != nullptr) {
                ::CancelMibChangeNotify2(notification);
            }
        }
        for (HANDLE event : {m_changed, m_wake}) {
            if (event != nullptr) {
                ::CloseHandle(event);
            }
        }
    }
    IpChangeWatch(const IpChangeWatch&) = delete;
    IpChangeWatch& operator=(const IpChangeWatch&) = delete;

    bool Open(std::wstring& error) override {
        if (m_changed == nullptr || m_wake == nullptr) {
            error = L"CreateEvent failed: " + LastErrorText();
            return false;
        }
        DWORD result =
            ::NotifyIpInterfaceChange(AF_UNSPEC, &OnInterface, this, FALSE, &m_interfaces);
        if (result == NO_ERROR) {
            result =
                ::NotifyUnicastIpAddressChange(AF_UNSPEC, &OnAddress, this, FALSE, &m_addresses);
        }
        if (result == NO_ERROR) {
            result = ::NotifyRouteChange2(AF_UNSPEC, &OnRoute, this, FALSE, &m_routes);
        }
        if (result != NO_ERROR) {
            error = L"the IP Helper change notifications cannot be had: " + ErrorText(result);
            return false;
        }
        return true;
    }

    bool WaitForChange(int timeoutMs) override {
        const HANDLE events[2] = {m_changed, m_wake};
        const DWORD result = ::WaitForMultipleObjects(
            2, events, FALSE, static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0));
        return result == WAIT_OBJECT_0;
    }

    void Wake() override { ::SetEvent(m_wake); }

  private:
    static void NTAPI OnInterface(void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
        ::SetEvent(static_cast<IpChangeWatch*>(context)->m_changed);
    }
    static void NTAPI OnAddress(void* context, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE) {
        ::SetEvent(static_cast<IpChangeWatch*>(context)->m_changed);
    }
    static void NTAPI OnRoute(void* context, MIB_IPFORWARD_ROW2*, MIB_NOTIFICATION_TYPE) {
        ::SetEvent(static_cast<IpChangeWatch*>(context)->m_changed);
    }

    HANDLE m_changed;
    HANDLE m_wake;
    HANDLE m_interfaces = nullptr;
    HANDLE m_addresses = nullptr;
    HANDLE m_routes = nullptr;
};

}  // namespace

std::unique_ptr<NetworkChangeWatch> CreateIpChangeWatch() {
    return std::make_unique<IpChangeWatch>();
}

}  // namespace tv::windows_os
