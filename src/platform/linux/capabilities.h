// The program's Linux capabilities, held no longer than they are used. At
// start the permitted set is cut to what some service may need and nothing is
// in force; each service raises its own capability in its own thread around
// the call that needs it (the capture's open, the walk of other users'
// processes, ending one) and lowers it right after. Capabilities belong to a
// thread, and a new thread starts with its creator's: threads made after the
// start hold none in force, and those that serve outside input are made from a
// thread that gave up even the permitted ones.
#pragma once

#include <cstdint>
#include <string>

namespace tv::linux_os {

// Sets of capabilities, one bit each (bit n is capability number n).
using CapabilitySet = std::uint64_t;

// What the services use: opening a capture; reading another user's
// /proc/PID/fd and executable; ending another user's process; serving on a
// port below 1024.
extern const CapabilitySet kCaptureCapabilities;
extern const CapabilitySet kSeeAllProcessesCapabilities;
extern const CapabilitySet kEndAnyProcessCapabilities;
extern const CapabilitySet kLowPortCapabilities;
// All of them: what the start keeps permitted.
CapabilitySet ServiceCapabilities();

struct ThreadCapabilities {
    CapabilitySet effective = 0;
    CapabilitySet permitted = 0;
};

// This thread's sets now; false when they cannot be read.
bool ReadThreadCapabilities(ThreadCapabilities& sets);

// For the start, before any other thread: keeps permitted only what is in
// keep, puts nothing in force and passes nothing on to programs run later
// (inheritable and ambient sets emptied). False with problem when the kernel
// refused.
bool KeepOnlyPermitted(CapabilitySet keep, std::string& problem);

// Gives up every capability of this thread, permitted ones too, for good.
void DropAllCapabilitiesOfThisThread();

// Puts the permitted ones among caps in force in this thread for the scope's
// life, then back to what was in force before. Those not permitted are
// skipped: the call they guard then fails as it would without.
class RaisedCapabilities {
  public:
    explicit RaisedCapabilities(CapabilitySet caps);
    ~RaisedCapabilities();
    RaisedCapabilities(const RaisedCapabilities&) = delete;
    RaisedCapabilities& operator=(const RaisedCapabilities&) = delete;

  private:
    bool m_raised = false;
    CapabilitySet m_before[3] = {};  // effective, permitted, inheritable
};

}  // namespace tv::linux_os
