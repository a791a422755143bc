/*
 * Loads the embedded owner-counting kernel programs through their libbpf skeleton and returns
 * duplicates of their map and program descriptors. It can also attach three programs to the cgroup
 * v2 root through links that outlive the skeleton. LoadOwnerPrograms writes the calling thread's
 * network-namespace cookie into the programs' read-only data, loads them, copies each needed
 * descriptor with Keep, and attaches only after that. The skeleton is destroyed on return, so
 * every result lives only in the OwnerDescriptors slots, and each failure after load closes them
 * all, detaching whatever was attached.
 */
#include "platform/linux/owner_programs.h"

#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

// Generated at build time from traffic_owners.bpf.c: the object, embedded.
#include "platform/linux/libbpf_lines.h"
#include "traffic_owners.skel.h"

#ifndef SO_NETNS_COOKIE
// Fallback for system headers that lack this socket option.
#define SO_NETNS_COOKIE 71
#endif

namespace tv::linux_os {
namespace {

// Accepts both errno values and libbpf's negative error codes.
std::string ErrnoText(int error) {
    return std::strerror(error < 0 ? -error : error);
}

struct SkeletonDeleter {
    void operator()(tv_owners* skeleton) const { tv_owners__destroy(skeleton); }
};
using Skeleton = std::unique_ptr<tv_owners, SkeletonDeleter>;

// Closes the descriptor it was given when it leaves scope; a negative value is held and ignored.
class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The cookie of the calling thread's network namespace: the programs count
// the sockets of this namespace only.
bool NetnsCookie(std::uint64_t& cookie, std::string& reason) {
    // Tries IPv4, then IPv6 for a system without it; any socket made in the namespace yields the
    // same cookie.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    const FdCloser probe(fd);
    socklen_t length = sizeof cookie;
    if (probe.get() < 0 ||
        ::getsockopt(probe.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) != 0) {
        reason =
            "this kernel cannot name its network namespaces (SO_NETNS_COOKIE: " + ErrnoText(errno) +
            "; Linux 5.14 or newer is needed)";
        return false;
    }
    return true;
}

// A directory descriptor of the hierarchy's root: the mounted one, or one
// mounted here for the moment (in a mount namespace of this process's own,
// gone when it ends).
int OpenCgroupRoot(std::string& reason) {
    // An existing mount is preferred; failing to open it returns -1 without trying to mount
    // another.
    const std::string mounted = CgroupV2MountPoint();
    if (!mounted.empty()) {
        const int fd = ::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            reason = "cannot open the cgroup v2 hierarchy at " + mounted + ": " + ErrnoText(errno);
        }
        return fd;
    }
    // A private mount namespace keeps the temporary mount from appearing elsewhere; the process
    // stays in it afterwards.
    if (::unshare(CLONE_NEWNS) != 0) {
        reason = "no cgroup v2 hierarchy is mounted, and mounting one needs CAP_SYS_ADMIN (" +
                 ErrnoText(errno) + ")";
        return -1;
    }
    // Nothing mounted here may show outside.
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    // mkdtemp replaces the X's in place with a unique suffix.
    char dir[] = "/tmp/tallyvane-cgroup-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        reason = std::string("cannot make a mount point for cgroup v2: ") + ErrnoText(errno);
        return -1;
    }
    int fd = -1;
    if (::mount("cgroup2", dir, "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        reason =
            std::string("no cgroup v2 hierarchy is mounted, and none can be: ") + ErrnoText(errno);
    } else {
        // The open descriptor keeps the hierarchy reachable after the lazy detach below, which
        // lets the empty mount point be removed at once.
        fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            reason =
                std::string("cannot open the cgroup v2 hierarchy mounted: ") + ErrnoText(errno);
        }
        ::umount2(dir, MNT_DETACH);
    }
    ::rmdir(dir);
    return fd;
}

// A descriptor of the loader's own that outlives the skeleton.
int Keep(int fd) {
    // Duplicates onto 3 or above with close-on-exec; -1 passes through, and a failed duplicate is
    // also -1.
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool Attach(bpf_program* program, int cgroup, OwnerDescriptors& fds, OwnerDescriptors::Index slot,
            std::string& reason) {
    bpf_link* link = bpf_program__attach_cgroup(program, cgroup);
    if (link == nullptr) {
        reason = std::string("cannot attach ") + bpf_program__name(program) +
                 " to the cgroup v2 hierarchy: " + ErrnoText(errno);
        return false;
    }
    fds.Set(slot, Keep(bpf_link__fd(link)));
    // The link's own descriptor closes with the skeleton; ours keeps it.
    bpf_link__destroy(link);
    // False when Keep failed: with no copy left, the link detaches once its own descriptor closes.
    return fds[slot] >= 0;
}

}  // namespace

// Returns the first cgroup2 mount whose root within the hierarchy is "/", skipping bind mounts of
// a sub-directory; an empty string when none is found or the file cannot be read.
std::string CgroupV2MountPoint() {
    // "36 35 98:0 /root /mnt rw,noatime master:1 - cgroup2 cgroup2 rw": the
    // root within the hierarchy is field 4, the mount point field 5, and the
    // file system type follows the " - ".
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        // Splitting at " - " first keeps the optional fields before it from shifting the fields
        // read after.
        std::istringstream after(line.substr(dash + 3));
        std::string type;
        after >> type;
        if (type != "cgroup2") {
            continue;
        }
        std::istringstream before(line.substr(0, dash));
        std::string id, parent, device, root, point;
        before >> id >> parent >> device >> root >> point;
        if (root == "/" && !point.empty()) {
            return point;  // escapes such as \040 do not occur in the usual places
        }
    }
    return {};
}

bool LoadOwnerPrograms(OwnerDescriptors& fds, bool attach, std::string& reason) {
    // Starts from empty slots, so a failure before any Set leaves nothing filled.
    fds.Close();
    KeepLibbpfLines();
    std::uint64_t netns = 0;
    if (!NetnsCookie(netns, reason)) {
        return false;
    }
    Skeleton skeleton(tv_owners__open());
    if (!skeleton) {
        reason = "cannot open the kernel programs: " + ErrnoText(errno);
        return false;
    }
    // Both values are written before load, where they become constants of the loaded programs; the
    // helper probe counts as true only when it returns 1.
    skeleton->rodata->tv_netns = netns;
    skeleton->rodata->tv_packet_netns =
        libbpf_probe_bpf_helper(BPF_PROG_TYPE_CGROUP_SKB, BPF_FUNC_get_netns_cookie, nullptr) == 1;
    // libbpf returns a negative code; permission errors name the capabilities, others add the last
    // libbpf line when there is one.
    if (const int error = tv_owners__load(skeleton.get()); error != 0) {
        reason = "cannot load the kernel programs (" + ErrnoText(error) + ")";
        if (error == -EPERM || error == -EACCES) {
            reason += ": CAP_BPF, CAP_PERFMON and CAP_NET_ADMIN are needed";
        } else if (const std::string last = LastLibbpfLine(); !last.empty()) {
            reason += ": " + last;
        }
        return false;
    }
    // Each descriptor is duplicated because the skeleton closes its own when destroyed at return.
    fds.Set(OwnerDescriptors::kRuleMap, Keep(bpf_map__fd(skeleton->maps.tv_rule)));
    fds.Set(OwnerDescriptors::kOwnersMap, Keep(bpf_map__fd(skeleton->maps.tv_owners)));
    fds.Set(OwnerDescriptors::kKnownMap, Keep(bpf_map__fd(skeleton->maps.tv_known)));
    fds.Set(OwnerDescriptors::kUnknownMap, Keep(bpf_map__fd(skeleton->maps.tv_unknown)));
    fds.Set(OwnerDescriptors::kStatsMap, Keep(bpf_map__fd(skeleton->maps.tv_stats)));
    fds.Set(OwnerDescriptors::kTapProgram, Keep(bpf_program__fd(skeleton->progs.tv_tap)));
    // Without attach, the three link slots stay -1, so Complete() is false for that result.
    if (attach) {
        std::string why;
        // The cgroup root is needed only while attaching and closes at the end of this block.
        const FdCloser cgroup(OpenCgroupRoot(why));
        if (cgroup.get() < 0) {
            fds.Close();
            reason = why;
            return false;
        }
        // The owners first, so that every socket the counting sees has one.
        if (!Attach(skeleton->progs.tv_sock_create, cgroup.get(), fds,
                    OwnerDescriptors::kCreateLink, reason) ||
            !Attach(skeleton->progs.tv_ingress, cgroup.get(), fds, OwnerDescriptors::kIngressLink,
                    reason) ||
            !Attach(skeleton->progs.tv_egress, cgroup.get(), fds, OwnerDescriptors::kEgressLink,
                    reason)) {
            fds.Close();  // detaches what was attached
            return false;
        }
    }
    // Checks the six slots filled by Keep, 0 through kTapProgram; Attach has already checked the
    // link slots.
    for (int i = 0; i <= OwnerDescriptors::kTapProgram; ++i) {
        if (fds.All()[static_cast<std::size_t>(i)] < 0) {
            reason = "cannot keep the kernel programs' descriptors: " + ErrnoText(errno);
            fds.Close();
            return false;
        }
    }
    return true;
}

}  // namespace tv::linux_os
