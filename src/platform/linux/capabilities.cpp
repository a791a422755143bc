/*
 * Reads and writes this thread's effective, permitted and inheritable capability sets through
 * capget and capset, joining the kernel's two 32-bit words per set into one 64-bit mask.
 * KeepOnlyPermitted and DropAllCapabilitiesOfThisThread lower the sets, and RaisedCapabilities
 * puts permitted bits in force for a scope and writes the saved sets back when it ends.
 */
#include "platform/linux/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::linux_os {
namespace {

constexpr CapabilitySet Bit(int capability) {
    return CapabilitySet{1} << capability;
}

// The kernel's three sets of this thread (pid 0), in its two-word layout.
struct KernelSets {
    CapabilitySet effective = 0;
    CapabilitySet permitted = 0;
    CapabilitySet inheritable = 0;
};

bool Get(KernelSets& sets) {
    // Version 3 with pid 0 addresses the calling thread and moves two words per set.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    auto join = [](std::uint32_t low, std::uint32_t high) {
        return CapabilitySet{low} | (CapabilitySet{high} << 32);
    };
    sets.effective = join(data[0].effective, data[1].effective);
    sets.permitted = join(data[0].permitted, data[1].permitted);
    sets.inheritable = join(data[0].inheritable, data[1].inheritable);
    return true;
}

bool Set(const KernelSets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    for (int word = 0; word < _LINUX_CAPABILITY_U32S_3; ++word) {
        // Word 0 takes bits 0 to 31 and word 1 bits 32 to 63; the cast drops the higher bits.
        const int shift = 32 * word;
        data[word].effective = static_cast<std::uint32_t>(sets.effective >> shift);
        data[word].permitted = static_cast<std::uint32_t>(sets.permitted >> shift);
        data[word].inheritable = static_cast<std::uint32_t>(sets.inheritable >> shift);
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

const CapabilitySet kCaptureCapabilities = Bit(CAP_NET_RAW);
const CapabilitySet kSeeAllProcessesCapabilities = Bit(CAP_SYS_PTRACE) | Bit(CAP_DAC_READ_SEARCH);
const CapabilitySet kEndAnyProcessCapabilities = Bit(CAP_KILL);
const CapabilitySet kLowPortCapabilities = Bit(CAP_NET_BIND_SERVICE);

CapabilitySet ServiceCapabilities() {
    return kCaptureCapabilities | kSeeAllProcessesCapabilities | kEndAnyProcessCapabilities |
           kLowPortCapabilities;
}

bool ReadThreadCapabilities(ThreadCapabilities& sets) {
    KernelSets kernel;
    if (!Get(kernel)) {
        return false;
    }
    sets.effective = kernel.effective;
    sets.permitted = kernel.permitted;
    return true;
}

bool KeepOnlyPermitted(CapabilitySet keep, std::string& problem) {
    KernelSets sets;
    if (!Get(sets)) {
        problem = std::string("cannot read the capabilities: ") + std::strerror(errno);
        return false;
    }
    sets.permitted &= keep;
    // The effective set must stay within the permitted one, so it is emptied rather than cut; each
    // service raises what it needs later.
    sets.effective = 0;
    sets.inheritable = 0;
    if (!Set(sets)) {
        problem = std::string("cannot lower the capabilities: ") + std::strerror(errno);
        return false;
    }
    // Ambient capabilities would pass to every program started later; the
    // call fails harmlessly on kernels without them.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return true;
}

void DropAllCapabilitiesOfThisThread() {
    Set(KernelSets{});
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
}

RaisedCapabilities::RaisedCapabilities(CapabilitySet caps) {
    KernelSets sets;
    if (!Get(sets)) {
        return;
    }
    // Only bits both permitted and not yet in force are raised. With caps NET_RAW and KILL, only
    // NET_RAW permitted and nothing in force, raise is NET_RAW alone. When nothing is left,
    // m_raised stays false and the destructor writes nothing, so capabilities in force before the
    // scope stay in force after it.
    const CapabilitySet raise = caps & sets.permitted & ~sets.effective;
    if (raise == 0) {
        return;
    }
    m_before[0] = sets.effective;
    m_before[1] = sets.permitted;
    m_before[2] = sets.inheritable;
    sets.effective |= raise;
    // A failed capset leaves m_raised false, so the destructor writes nothing back.
    m_raised = Set(sets);
}

RaisedCapabilities::~RaisedCapabilities() {
    // Back to the sets found: a look at the calls that cost a few microseconds
    // (a descriptor checked per socket) keeps to one more system call.
    if (m_raised) {
        Set(KernelSets{m_before[0], m_before[1], m_before[2]});
    }
}

}  // namespace tv::linux_os
