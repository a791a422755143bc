/*
 * Loads the counting programs from their generated skeleton, copies the descriptors of their maps
 * and socket program into CounterDescriptors, and with link also attaches the tcx program to each
 * interface a route netlink dump lists. The skeleton is destroyed when LoadCounterPrograms
 * returns; from then on only the copied descriptors and the link descriptors keep the maps and
 * programs in the kernel. Interfaces the kernel will not link are counted through the socket
 * filter instead.
 */
#include "platform/linux/counter_programs.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/libbpf_lines.h"
#include "platform/linux/owned_fd.h"
#include "traffic_counter.skel.h"

namespace tv::linux_os {
namespace {

// The tcx attach points of enum bpf_attach_type (Linux 6.6, the kernel's
// UAPI header include/uapi/linux/bpf.h); Debian 12's headers (Linux 6.1)
// and its libbpf (1.1) do not know them yet, so the link is made with the
// bpf() system call itself.
constexpr int kTcxIngress = 46;
constexpr int kTcxEgress = 47;

// libbpf returns errors negated while errno holds them positive, so -EPERM and EPERM give the same
// text.
std::string ErrnoText(int error) {
    return std::strerror(error < 0 ? -error : error);
}

struct SkeletonDeleter {
    // Runs on every return of LoadCounterPrograms, the successful one too.
    void operator()(tv_counter* skeleton) const { tv_counter__destroy(skeleton); }
};
using Skeleton = std::unique_ptr<tv_counter, SkeletonDeleter>;

// A descriptor of the loader's own that outlives the skeleton.
int Keep(int fd) {
    // The copy is close-on-exec and numbered 3 or above, so it never lands on standard input,
    // output or error. A negative descriptor gives -1 without any call.
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Returns the new link's descriptor, or -1 with errno set by the kernel.
int LinkCreate(int program, unsigned ifindex, int attachType) {
    union bpf_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.link_create.prog_fd = static_cast<__u32>(program);
    attr.link_create.target_ifindex = ifindex;
    attr.link_create.attach_type = static_cast<__u32>(attachType);
    // No relative position: appended after the interface's other programs.
    return static_cast<int>(::syscall(__NR_bpf, BPF_LINK_CREATE, &attr, sizeof attr));
}

}  // namespace

bool LinkTcx(int program, unsigned ifindex, int& ingress, int& egress) {
    ingress = LinkCreate(program, ifindex, kTcxIngress);
    if (ingress < 0) {
        egress = -1;
        return false;
    }
    egress = LinkCreate(program, ifindex, kTcxEgress);
    if (egress < 0) {
        // errno is saved around close, which may overwrite it. Closing the ingress link means an
        // interface is never left linked one way only.
        const int error = errno;
        ::close(ingress);
        ingress = -1;
        errno = error;
        return false;
    }
    return true;
}

std::vector<unsigned> CountableInterfaces() {
    std::vector<unsigned> found;
    const OwnedFd route(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (route.get() < 0) {
        return found;
    }
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    // One dump request: the kernel answers with RTM_NEWLINK messages over as many reads as it
    // needs, ending in NLMSG_DONE.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    if (::send(route.get(), &request, sizeof request, 0) < 0) {
        return found;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = ::recv(route.get(), buffer, sizeof buffer, 0);
        // A failed or empty read ends the walk with the interfaces found so far, which may be
        // none.
        if (got <= 0) {
            return found;
        }
        auto length = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                return found;
            }
            if (message->nlmsg_type != RTM_NEWLINK) {
                continue;
            }
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
            bool port = false;
            int attributes = static_cast<int>(IFLA_PAYLOAD(message));
            for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, attributes);
                 a = RTA_NEXT(a, attributes)) {
                // An IFLA_MASTER attribute marks the interface as a port of another, such as a
                // bridge or bond.
                if (a->rta_type == IFLA_MASTER) {
                    port = true;
                }
            }
            // Interfaces beyond kHandedLinksAtMost are skipped quietly while the dump is still
            // read to its end.
            if ((info->ifi_flags & IFF_LOOPBACK) != 0 || port || info->ifi_index <= 0 ||
                found.size() >= kHandedLinksAtMost) {
                continue;
            }
            found.push_back(static_cast<unsigned>(info->ifi_index));
        }
    }
}

bool LoadCounterPrograms(CounterDescriptors& fds, bool link, std::string& reason) {
    // Closing first means a repeated call starts from no descriptors.
    fds.Close();
    KeepLibbpfLines();
    Skeleton skeleton(tv_counter__open());
    if (!skeleton) {
        reason = "cannot open the counting programs: " + ErrnoText(errno);
        return false;
    }
    if (const int error = tv_counter__load(skeleton.get()); error != 0) {
        reason = "cannot load the counting programs (" + ErrnoText(error) + ")";
        // EPERM or EACCES points to missing capabilities; any other error quotes libbpf's last
        // logged line when there is one.
        if (error == -EPERM || error == -EACCES) {
            reason += ": CAP_BPF and CAP_PERFMON are needed";
        } else if (const std::string last = LastLibbpfLine(); !last.empty()) {
            reason += ": " + last;
        }
        return false;
    }
    const auto& maps = skeleton->maps;
    fds.Set(CounterDescriptors::kRulesMap, Keep(bpf_map__fd(maps.tv_count_rules)));
    fds.Set(CounterDescriptors::kTotalsMap, Keep(bpf_map__fd(maps.tv_count_totals)));
    fds.Set(CounterDescriptors::kFlowsMapA, Keep(bpf_map__fd(maps.tv_flows_a)));
    fds.Set(CounterDescriptors::kFlowsMapB, Keep(bpf_map__fd(maps.tv_flows_b)));
    fds.Set(CounterDescriptors::kFlowSideMap, Keep(bpf_map__fd(maps.tv_flow_side)));
    fds.Set(CounterDescriptors::kStatsMap, Keep(bpf_map__fd(maps.tv_count_stats)));
    fds.Set(CounterDescriptors::kSocketProgram,
            Keep(bpf_program__fd(skeleton->progs.tv_count_socket)));
    // A failed copy is -1, with errno from fcntl. Every descriptor is closed again, so the caller
    // gets all of them or none.
    for (int fd : fds.All()) {
        if (fd < 0) {
            reason = "cannot keep the counting programs' descriptors: " + ErrnoText(errno);
            fds.Close();
            return false;
        }
    }
    if (!link) {
        return true;
    }
    // This descriptor belongs to the skeleton; each link made from it holds the program in the
    // kernel after the skeleton is destroyed.
    const int program = bpf_program__fd(skeleton->progs.tv_count_tcx);
    for (unsigned ifindex : CountableInterfaces()) {
        int ingress = -1;
        int egress = -1;
        if (LinkTcx(program, ifindex, ingress, egress)) {
            fds.AddLink(ifindex, ingress, egress);
        } else if (errno == EINVAL || errno == EOPNOTSUPP) {
            break;  // a kernel without tcx: the meter counts through the socket filter
        }
        // Otherwise this interface is counted through the socket filter.
    }
    return true;
}

}  // namespace tv::linux_os
