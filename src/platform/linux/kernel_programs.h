// The meter's side of the kernel programs: what it makes of the descriptors
// the loader hands over (kernel_counter.cpp, kernel_owners.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/kernel_counter.h"
#include "platform/kernel_owners.h"
#include "platform/linux/owner_handover.h"

namespace tv::linux_os {

// The totals counted by the programs whose descriptors are taken from fds;
// null with the reason when their maps cannot be used.
std::unique_ptr<KernelCounter> MakeKernelCounter(CounterDescriptors& fds, std::string& reason);

// The owners' counts from the programs whose descriptors are taken from fds,
// with a tap of the watched interface for the offloaded packets' headers
// when tap (the totals are captured); null with the reason when their maps
// cannot be used.
std::unique_ptr<KernelOwners> MakeKernelOwners(OwnerDescriptors& fds, bool tap,
                                               std::string& reason);

}  // namespace tv::linux_os
