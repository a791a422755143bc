// Handing the kernel programs' descriptors from the loader to the meter over
// a Unix socket (SCM_RIGHTS), as a packet capture helper hands over its
// capture: the loader, which alone holds the rights to load, runs as a child
// of the meter with its end of a socket pair as descriptor 3, sends one
// message (its verdict, and the descriptors when it succeeded) and ends.
#pragma once

#include <array>
#include <string>

namespace tv::linux_os {

// The descriptors of loaded programs, in the order they are handed over.
// Each is closed with the object (-1: none).
class OwnerDescriptors {
  public:
    enum Index {
        kRuleMap,     // what counts (struct tv_rule under key 0)
        kOwnersMap,   // bytes per owner
        kKnownMap,    // owners of sockets made before the programs
        kUnknownMap,  // bytes of sockets without an owner yet
        kStatsMap,    // per-CPU statistics
        kTapProgram,  // the socket filter of the meter's tap
        kCreateLink,  // the links that keep the programs attached
        kIngressLink,
        kEgressLink,
        kCount
    };

    OwnerDescriptors() { m_fds.fill(-1); }
    ~OwnerDescriptors() { Close(); }
    OwnerDescriptors(const OwnerDescriptors&) = delete;
    OwnerDescriptors& operator=(const OwnerDescriptors&) = delete;

    int operator[](Index index) const { return m_fds[index]; }
    // Takes fd into the slot (closing what was there).
    void Set(Index index, int fd);
    const std::array<int, kCount>& All() const { return m_fds; }
    bool Complete() const;
    void Close();

  private:
    std::array<int, kCount> m_fds;
};

// The loader's end of the socket pair.
constexpr int kHandoverFd = 3;
// The loader's file name.
inline constexpr const char* kOwnerLoaderName = "tallyvane-loader";

// Sends the verdict: the descriptors (fds, complete) or, with fds null, the
// reason they could not be had. False when the message could not be sent.
bool SendOwnerDescriptors(int socket, const OwnerDescriptors* fds, const std::string& reason);

// Waits up to timeoutMs for the loader's message; on success fds holds the
// descriptors (close-on-exec, so that no program the meter starts keeps the
// programs attached). False with the loader's reason, or why none came.
bool ReceiveOwnerDescriptors(int socket, int timeoutMs, OwnerDescriptors& fds, std::string& reason);

// Where the loader is: beside the running program (a build tree, a portable
// copy), else in ../libexec/tallyvane/ of an installed one. Where neither
// exists, where it should be (libexec for a program in a bin folder).
std::string FindOwnerLoader();

// Starts the loader at path (with an empty environment and default signal
// handling) and takes what it hands over. False with the reason.
bool RunOwnerLoader(const std::string& path, OwnerDescriptors& fds, std::string& reason);

}  // namespace tv::linux_os
