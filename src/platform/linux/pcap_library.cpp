/*
 * Loads libpcap at run time with dlopen and fills a PcapApi table with one function pointer for
 * each call the captures make. Pcap() builds that table once, on its first call, in a
 * function-local static, so every later call returns the same table and C++ makes that first build
 * safe against concurrent callers. When the library cannot be opened or any name is missing, every
 * pointer stays null and missing holds the reason, which callers detect by testing create.
 */
#include "platform/linux/pcap_library.h"

#include <dlfcn.h>

namespace tv::linux_os {
namespace {

// The ABI the headers describe (Debian's libpcap0.8).
constexpr const char* kLibraryName = "libpcap.so.0.8";

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

PcapApi Load() {
    PcapApi api;
    // RTLD_NOW binds all of the library's symbols at load time, so a broken library fails here and
    // not inside a later pcap call; RTLD_LOCAL keeps its symbols from satisfying libraries loaded
    // afterwards.
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        api.missing = why != nullptr ? why : std::string(kLibraryName) + " is missing";
        return api;
    }
    // The && chain stops at the first name that fails to resolve, so later pointers are never set
    // while earlier ones already are.
    const bool complete = Resolve(library, "pcap_create", api.create) &&
                          Resolve(library, "pcap_set_snaplen", api.set_snaplen) &&
                          Resolve(library, "pcap_set_promisc", api.set_promisc) &&
                          Resolve(library, "pcap_set_timeout", api.set_timeout) &&
                          Resolve(library, "pcap_set_immediate_mode", api.set_immediate_mode) &&
                          Resolve(library, "pcap_set_buffer_size", api.set_buffer_size) &&
                          Resolve(library, "pcap_activate", api.activate) &&
                          Resolve(library, "pcap_statustostr", api.statustostr) &&
                          Resolve(library, "pcap_geterr", api.geterr) &&
                          Resolve(library, "pcap_fileno", api.fileno) &&
                          Resolve(library, "pcap_get_selectable_fd", api.get_selectable_fd) &&
                          Resolve(library, "pcap_datalink", api.datalink) &&
                          Resolve(library, "pcap_datalink_val_to_name", api.datalink_val_to_name) &&
                          Resolve(library, "pcap_setnonblock", api.setnonblock) &&
                          Resolve(library, "pcap_open_dead", api.open_dead) &&
                          Resolve(library, "pcap_compile", api.compile) &&
                          Resolve(library, "pcap_freecode", api.freecode) &&
                          Resolve(library, "pcap_setfilter", api.setfilter) &&
                          Resolve(library, "pcap_dispatch", api.dispatch) &&
                          Resolve(library, "pcap_stats", api.stats) &&
                          Resolve(library, "pcap_close", api.close);
    if (!complete) {
        // The reset clears pointers that resolved before the failing one, so a partial table never
        // passes the create != nullptr test.
        api = PcapApi{};
        api.missing = std::string(kLibraryName) + " lacks a function";
    }
    return api;
}

}  // namespace

const PcapApi& Pcap() {
    static const PcapApi api = Load();
    return api;
}

}  // namespace tv::linux_os
