// libpcap, loaded when the first capture is made and not before: a meter
// that counts in the kernel never maps it, nor what it brings with it
// (libdbus, libsystemd, libgcrypt and their compressors).
#pragma once

#include <pcap/pcap.h>

#include <string>

namespace tv::linux_os {

// The library's calls the captures make; all null when it cannot be loaded
// (missing says why).
struct PcapApi {
    decltype(&::pcap_create) create = nullptr;
    decltype(&::pcap_set_snaplen) set_snaplen = nullptr;
    decltype(&::pcap_set_promisc) set_promisc = nullptr;
    decltype(&::pcap_set_timeout) set_timeout = nullptr;
    decltype(&::pcap_set_immediate_mode) set_immediate_mode = nullptr;
    decltype(&::pcap_set_buffer_size) set_buffer_size = nullptr;
    decltype(&::pcap_activate) activate = nullptr;
    decltype(&::pcap_statustostr) statustostr = nullptr;
    decltype(&::pcap_geterr) geterr = nullptr;
    decltype(&::pcap_fileno) fileno = nullptr;
    decltype(&::pcap_get_selectable_fd) get_selectable_fd = nullptr;
    decltype(&::pcap_datalink) datalink = nullptr;
    decltype(&::pcap_datalink_val_to_name) datalink_val_to_name = nullptr;
    decltype(&::pcap_setnonblock) setnonblock = nullptr;
    decltype(&::pcap_open_dead) open_dead = nullptr;
    decltype(&::pcap_compile) compile = nullptr;
    decltype(&::pcap_freecode) freecode = nullptr;
    decltype(&::pcap_setfilter) setfilter = nullptr;
    decltype(&::pcap_dispatch) dispatch = nullptr;
    decltype(&::pcap_stats) stats = nullptr;
    decltype(&::pcap_close) close = nullptr;
    std::string missing;  // why there is none
};

// The library, loaded at the first call; it stays for the process.
const PcapApi& Pcap();

}  // namespace tv::linux_os
