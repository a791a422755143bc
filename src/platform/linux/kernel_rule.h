// The meter's rule of what counts (a capture's target) in the form the
// kernel programs read it (struct tv_rule of owner_maps.h).
#pragma once

#include "platform/linux/owner_maps.h"
#include "platform/packet_capture.h"

namespace tv::linux_os {

// Fills rule from target for the interface ifindex. Addresses that never
// carry Internet traffic are left out, as the capture's rule leaves them;
// beyond the rule's room for IPv6 addresses and prefixes the first are
// kept, and the log says so.
void FillKernelRule(const CaptureTarget& target, unsigned ifindex, tv_rule& rule);

}  // namespace tv::linux_os
