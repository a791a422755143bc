// libmicrohttpd, loaded when an endpoint opens and not before: a meter that
// serves no metrics never maps it, nor the TLS libraries it brings with it
// (about 2.5 MB of resident memory).
#pragma once

#include <microhttpd.h>

#include <string>

namespace tv {

// The library's calls the endpoint makes, while the object lives.
class MicrohttpdLibrary {
  public:
    MicrohttpdLibrary() = default;
    ~MicrohttpdLibrary();
    MicrohttpdLibrary(const MicrohttpdLibrary&) = delete;
    MicrohttpdLibrary& operator=(const MicrohttpdLibrary&) = delete;

    // Loads the library; false with why it cannot be.
    bool Load(std::string& problem);

    decltype(&MHD_start_daemon) startDaemon = nullptr;
    decltype(&MHD_stop_daemon) stopDaemon = nullptr;
    decltype(&MHD_create_response_from_buffer) createResponseFromBuffer = nullptr;
    decltype(&MHD_add_response_header) addResponseHeader = nullptr;
    decltype(&MHD_destroy_response) destroyResponse = nullptr;
    decltype(&MHD_queue_response) queueResponse = nullptr;
    decltype(&MHD_lookup_connection_value) lookupConnectionValue = nullptr;

  private:
    void* m_handle = nullptr;
};

}  // namespace tv
