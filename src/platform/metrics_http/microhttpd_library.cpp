/*
 * Loads libmicrohttpd at run time with dlopen and resolves each function the endpoint calls into
 * MicrohttpdLibrary's members. Load must succeed before any of those members is used.
 */
#include "platform/metrics_http/microhttpd_library.h"

#include <dlfcn.h>

namespace tv {
namespace {

// The ABI the headers describe (Debian's libmicrohttpd12).
constexpr const char* kLibraryName = "libmicrohttpd.so.12";

template <typename Call>
bool Find(void* handle, const char* name, Call& call, std::string& problem) {
    // Casts the looked-up symbol to the member's own pointer type; when a symbol is missing,
    // problem names it.
    call = reinterpret_cast<Call>(::dlsym(handle, name));
    if (call == nullptr) {
        problem = std::string(kLibraryName) + " has no " + name;
        return false;
    }
    return true;
}

}  // namespace

MicrohttpdLibrary::~MicrohttpdLibrary() {
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
    }
}

bool MicrohttpdLibrary::Load(std::string& problem) {
    // Never unmapped: the TLS libraries it brings keep their state for the
    // next endpoint.
    m_handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        const char* why = ::dlerror();
        problem = why != nullptr ? std::string(why) : std::string(kLibraryName) + " is missing";
        return false;
    }
    // Stops at the first missing function. The handle stays set, so the destructor still closes
    // it.
    return Find(m_handle, "MHD_start_daemon", startDaemon, problem) &&
           Find(m_handle, "MHD_stop_daemon", stopDaemon, problem) &&
           Find(m_handle, "MHD_create_response_from_buffer", createResponseFromBuffer, problem) &&
           Find(m_handle, "MHD_add_response_header", addResponseHeader, problem) &&
           Find(m_handle, "MHD_destroy_response", destroyResponse, problem) &&
           Find(m_handle, "MHD_queue_response", queueResponse, problem) &&
           Find(m_handle, "MHD_lookup_connection_value", lookupConnectionValue, problem);
}

}  // namespace tv
