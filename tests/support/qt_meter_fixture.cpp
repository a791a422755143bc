/*
 * Implements the shared desktop-test pieces. There is a capture that either refuses with its
 * stored status or opens and then only blocks in Read until Wake or the timeout, and an adapter
 * source that always lists the same single adapter. A host is built over the system host, and
 * helpers rewrite config.ini in the current host's home and then force the settings and the
 * display language to be read again.
 */
#include "support/qt_meter_fixture.h"

#include <arpa/inet.h>

#include <chrono>
#include <fstream>

#include "app/config.h"
#include "app/display_language.h"
#include "app/wide_text.h"
#include "platform/system_host.h"

namespace tv::test {

bool QuietCapture::Open(const std::string&, CaptureStatus& status) {
    if (!refusal_.ok()) {
        status = refusal_;
        return false;
    }
    return true;
}

CaptureRead QuietCapture::Read(IpPacketView&, int timeoutMs, std::wstring&) {
    std::unique_lock lock(mutex_);
    // The predicate catches both spurious wake-ups and a Wake that came before Read began;
    // clearing the flag makes one Wake end exactly one Read.
    if (wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return woken_; })) {
        woken_ = false;
        return CaptureRead::Woken;
    }
    return CaptureRead::Timeout;
}

void QuietCapture::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

bool OneAdapter::List(std::vector<NetworkAdapter>& adapters, std::wstring&) {
    NetworkAdapter adapter;
    adapter.name = "tvtest0";
    adapter.up = true;
    adapter.gateway = inet_addr("198.51.100.1");
    adapter.addresses.push_back({inet_addr("198.51.100.2"), inet_addr("255.255.255.0")});
    adapters = {adapter};
    return true;
}

TickHost::TickHost() : base_(SystemHost()) {}

void WriteSettings(const std::string& iniText) {
    // The file is written and closed before the cached settings and localization are dropped, so
    // the next read sees the new text.
    std::ofstream(ToUtf8(CurrentHost().HomeDir() + L"config.ini"), std::ios::trunc) << iniText;
    DeleteConfig();
    ResetLocalizationForTesting();
}

void UseLanguage(const std::string& language) {
    // For example, "de" writes "[System]\nLanguage=de\n".
    WriteSettings("[System]\nLanguage=" + language + "\n");
}

}  // namespace tv::test
