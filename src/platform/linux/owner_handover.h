// Handing the kernel programs' descriptors from the loader to the meter over
// a Unix socket (SCM_RIGHTS), as a packet capture helper hands over its
// capture: the loader, which alone holds the rights to load, runs as a child
// of the meter with its end of a socket pair as descriptor 3, sends one
// message (its verdict on each part asked for, and the descriptors of those
// it loaded) and ends.
#pragma once

#include <array>
#include <string>
#include <vector>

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
    void Swap(OwnerDescriptors& other) { m_fds.swap(other.m_fds); }

  private:
    std::array<int, kCount> m_fds;
};

// The descriptors of the programs that count the totals
// (traffic_counter.bpf.c): their maps, the socket filter, and the tcx links
// that keep the counting program on each interface the loader linked.
class CounterDescriptors {
  public:
    enum Index {
        kRulesMap,   // what counts on each interface, by index
        kTotalsMap,  // per-CPU counters by slot
        kFlowsMapA,  // the two flow maps
        kFlowsMapB,
        kFlowSideMap,    // which flow map the programs fill
        kStatsMap,       // what the flow maps had no room for
        kSocketProgram,  // the counting program as a socket filter
        kCount
    };
    // The links of one interface: its way in and its way out.
    struct Link {
        unsigned ifindex = 0;
        int ingress = -1;
        int egress = -1;
    };

    CounterDescriptors() { m_fds.fill(-1); }
    ~CounterDescriptors() { Close(); }
    CounterDescriptors(const CounterDescriptors&) = delete;
    CounterDescriptors& operator=(const CounterDescriptors&) = delete;

    int operator[](Index index) const { return m_fds[index]; }
    void Set(Index index, int fd);
    const std::array<int, kCount>& All() const { return m_fds; }
    // Takes both descriptors.
    void AddLink(unsigned ifindex, int ingress, int egress);
    const std::vector<Link>& Links() const { return m_links; }
    // Closes the links of an interface (they detach); false when it has none.
    bool Unlink(unsigned ifindex);
    bool Complete() const;
    void Close();
    void Swap(CounterDescriptors& other) {
        m_fds.swap(other.m_fds);
        m_links.swap(other.m_links);
    }

  private:
    std::array<int, kCount> m_fds;
    std::vector<Link> m_links;
};

// The loader's end of the socket pair.
constexpr int kHandoverFd = 3;
// The loader's file name.
inline constexpr const char* kOwnerLoaderName = "tallyvane-loader";
// Its arguments: the parts the meter asks for.
inline constexpr const char* kCounterPart = "counter";
inline constexpr const char* kOwnersPart = "owners";
// The most interfaces whose links one answer carries.
constexpr std::size_t kHandedLinksAtMost = 64;

// What the loader answers: each part asked for, loaded (its descriptors) or
// why not.
struct LoaderAnswer {
    bool counterLoaded = false;
    std::string counterReason;
    CounterDescriptors counter;
    bool ownersLoaded = false;
    std::string ownersReason;
    OwnerDescriptors owners;
};

// Sends the answer (the descriptors of the parts loaded, which must be
// complete). False when the message could not be sent.
bool SendLoaderAnswer(int socket, const LoaderAnswer& answer);

// Waits up to timeoutMs for the loader's answer; its descriptors are
// close-on-exec, so that no program the meter starts keeps the programs
// attached. False with why no answer came or it could not be read.
bool ReceiveLoaderAnswer(int socket, int timeoutMs, LoaderAnswer& answer, std::string& reason);

// Where the loader is: beside the running program (a build tree, a portable
// copy), else in ../libexec/tallyvane/ of an installed one. Where neither
// exists, where it should be (libexec for a program in a bin folder).
std::string FindOwnerLoader();

// Starts the loader at path (with an empty environment, default signal
// handling and the parts asked for as its arguments) and takes its answer.
// False with the reason when it gave none (every part failed for it).
bool RunLoader(const std::string& path, bool counter, bool owners, LoaderAnswer& answer,
               std::string& reason);

}  // namespace tv::linux_os
