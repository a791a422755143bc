#include "platform/linux/pcap_doorbell.h"

namespace tv::linux_os {
namespace {

// The packets themselves are not needed: the first bytes let the filter run.
constexpr int kSnapLength = 16;
// Two blocks: one filling while the other waits to be given back.
constexpr int kBufferBytes = 512 * 1024;
// A block that is not full is handed over after this long; on a slow line a
// full block comes first.
constexpr int kBlockTimeoutMs = 10000;

void Ignore(u_char*, const pcap_pkthdr*, const u_char*) {}

}  // namespace

bool PcapDoorbell::Open(const std::string& interfaceName, const std::string& filter,
                        std::string& error) {
    Close();
    char buffer[PCAP_ERRBUF_SIZE] = {};
    pcap_ = ::pcap_create(interfaceName.c_str(), buffer);
    if (pcap_ == nullptr) {
        error = std::string("pcap_create: ") + buffer;
        return false;
    }
    bpf_program program{};
    const bool ok = ::pcap_set_snaplen(pcap_, kSnapLength) == 0 &&
                    ::pcap_set_promisc(pcap_, 0) == 0 &&
                    ::pcap_set_timeout(pcap_, kBlockTimeoutMs) == 0 &&
                    ::pcap_set_immediate_mode(pcap_, 0) == 0 &&
                    ::pcap_set_buffer_size(pcap_, kBufferBytes) == 0 && ::pcap_activate(pcap_) >= 0 &&
                    ::pcap_compile(pcap_, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (ok) {
        const bool set = ::pcap_setfilter(pcap_, &program) == 0;
        ::pcap_freecode(&program);
        if (set && ::pcap_setnonblock(pcap_, 1, buffer) == 0) {
            fd_ = ::pcap_get_selectable_fd(pcap_);
        }
    }
    if (fd_ < 0) {
        error = ::pcap_geterr(pcap_);
        Close();
        return false;
    }
    return true;
}

void PcapDoorbell::Clear() {
    if (pcap_ != nullptr) {
        // Each call gives back one block; at most two are full.
        while (::pcap_dispatch(pcap_, -1, &Ignore, nullptr) > 0) {
        }
    }
}

void PcapDoorbell::Close() {
    if (pcap_ != nullptr) {
        ::pcap_close(pcap_);
        pcap_ = nullptr;
    }
    fd_ = -1;
}

}  // namespace tv::linux_os
