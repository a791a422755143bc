// Word from the OS that the machine's network changed: a link went up or
// down, an address or a route came or went. OS-neutral; each OS layer
// implements NetworkChangeWatch over its notification facility.
#pragma once

#include <string>

namespace tv {

class NetworkChangeWatch {
  public:
    virtual ~NetworkChangeWatch() = default;
    // Starts listening, in the network namespace of the calling thread.
    // False with the reason when the OS cannot tell.
    virtual bool Open(std::wstring& error) = 0;
    // Waits up to timeoutMs; true when changes came (all of those pending are
    // taken), false on timeout, after Wake, or when the watch failed.
    virtual bool WaitForChange(int timeoutMs) = 0;
    // Ends a WaitForChange in progress (or the next one). Any thread.
    virtual void Wake() = 0;
};

}  // namespace tv
