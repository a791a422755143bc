// The metrics endpoint's listening socket, opened by us rather than by the
// HTTP server so that a failure is told in the system's words ("Address
// already in use") and port 0 tells the port it took.
#pragma once

#include <cstdint>
#include <string>

#include "metrics/listen_address.h"

namespace tv {

struct ListenSocket {
    int fd = -1;             // listening, non-blocking, close-on-exec; -1 on failure
    std::uint16_t port = 0;  // the port bound (the free one taken for port 0)
    std::string error;       // why it failed, in the system's words
};

ListenSocket OpenListenSocket(const ListenAddress& address);

}  // namespace tv
