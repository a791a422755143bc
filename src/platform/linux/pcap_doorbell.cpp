#include "platform/linux/pcap_doorbell.h"

#include <linux/filter.h>

#include "platform/linux/pcap_library.h"

namespace tv::linux_os {
namespace {

// The packets themselves are not needed: the first bytes let the filter run.
constexpr int kSnapLength = 16;
// Two blocks: one filling while the other waits to be given back.
constexpr int kBufferBytes = 512 * 1024;
// A block that is not full is handed over after this long: on a slow line
// the doorbell hardly ever rings.
constexpr int kBlockTimeoutMs = 60000;

void Ignore(u_char*, const pcap_pkthdr*, const u_char*) {}

// Keeps a packet when a random number is a multiple of kSampleOneIn (the
// kernel's filter reads random numbers as an ancillary load).
bool SetSamplingFilter(pcap_t* pcap) {
    static_assert((PcapDoorbell::kSampleOneIn & (PcapDoorbell::kSampleOneIn - 1)) == 0,
                  "a power of two");
    bpf_insn program[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<bpf_u_int32>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_AND | BPF_K, 0, 0, PcapDoorbell::kSampleOneIn - 1},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0},
        {BPF_RET | BPF_K, 0, 0, kSnapLength},
        {BPF_RET | BPF_K, 0, 0, 0},
    };
    bpf_program filter{static_cast<u_int>(std::size(program)), program};
    return Pcap().setfilter(pcap, &filter) == 0;
}

}  // namespace

bool PcapDoorbell::Open(const std::string& interfaceName, std::string& error) {
    Close();
    if (Pcap().create == nullptr) {
        error = "libpcap cannot be loaded: " + Pcap().missing;
        return false;
    }
    char buffer[PCAP_ERRBUF_SIZE] = {};
    pcap_ = Pcap().create(interfaceName.c_str(), buffer);
    if (pcap_ == nullptr) {
        error = std::string("pcap_create: ") + buffer;
        return false;
    }
    const bool ok =
        Pcap().set_snaplen(pcap_, kSnapLength) == 0 && Pcap().set_promisc(pcap_, 0) == 0 &&
        Pcap().set_timeout(pcap_, kBlockTimeoutMs) == 0 &&
        Pcap().set_immediate_mode(pcap_, 0) == 0 &&
        Pcap().set_buffer_size(pcap_, kBufferBytes) == 0 && Pcap().activate(pcap_) >= 0 &&
        SetSamplingFilter(pcap_) && Pcap().setnonblock(pcap_, 1, buffer) == 0;
    if (ok) {
        fd_ = Pcap().get_selectable_fd(pcap_);
    }
    if (fd_ < 0) {
        error = Pcap().geterr(pcap_);
        Close();
        return false;
    }
    return true;
}

void PcapDoorbell::Clear() {
    if (pcap_ != nullptr) {
        // Each call gives back one block; at most two are full.
        while (Pcap().dispatch(pcap_, -1, &Ignore, nullptr) > 0) {
        }
    }
}

void PcapDoorbell::Close() {
    if (pcap_ != nullptr) {
        Pcap().close(pcap_);
        pcap_ = nullptr;
    }
    fd_ = -1;
}

}  // namespace tv::linux_os
