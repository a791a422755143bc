// Who may have the kernel count per owner, and what stays behind. The loader
// alone holds the rights to load (here as file capabilities on a copy, as the
// package gives them); the meter never does. Without them the meter finds
// owners in the socket tables as before and says why. Links and maps go away
// with the meter, however it ends, also when it fails to start.
#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/owners_kernel_lab.h"
#include "platform/linux/owner_programs.h"

namespace tv::test {
namespace {

using T = InternetTopology;

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

// The cookie of the network namespace ns, with which the meter running there
// loads its programs (they count that namespace's sockets alone).
std::uint64_t NetnsCookieOf(const std::string& ns) {
    std::uint64_t cookie = 0;
    NetnsLab::RunIn(ns, [&] {
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof cookie;
        if (probe < 0 || ::getsockopt(probe, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) != 0) {
            ADD_FAILURE() << "no cookie for " << ns << ": " << std::strerror(errno);
        }
        if (probe >= 0) {
            ::close(probe);
        }
    });
    return cookie;
}

// The tv_netns a program was loaded with: the variable's place in its
// read-only data map is read from the map's type information. 0 when the
// program has no such variable.
std::uint64_t LoadedForNetns(int program) {
    bpf_prog_info info{};
    __u32 length = sizeof info;
    if (bpf_obj_get_info_by_fd(program, &info, &length) != 0 || info.nr_map_ids == 0) {
        return 0;
    }
    std::vector<__u32> maps(info.nr_map_ids);
    const __u32 count = info.nr_map_ids;
    info = {};
    info.nr_map_ids = count;
    info.map_ids = reinterpret_cast<std::uintptr_t>(maps.data());
    length = sizeof info;
    if (bpf_obj_get_info_by_fd(program, &info, &length) != 0) {
        return 0;
    }
    maps.resize(std::min(count, info.nr_map_ids));
    std::uint64_t netns = 0;
    for (__u32 id : maps) {
        const int map = bpf_map_get_fd_by_id(id);
        if (map < 0) {
            continue;
        }
        bpf_map_info mapInfo{};
        __u32 mapLength = sizeof mapInfo;
        btf* types = nullptr;
        if (bpf_obj_get_info_by_fd(map, &mapInfo, &mapLength) == 0 && mapInfo.btf_id != 0 &&
            mapInfo.btf_value_type_id != 0 && mapInfo.max_entries == 1) {
            types = btf__load_from_kernel_by_id(mapInfo.btf_id);
        }
        const btf_type* section =
            types != nullptr ? btf__type_by_id(types, mapInfo.btf_value_type_id) : nullptr;
        if (section != nullptr && btf_is_datasec(section)) {
            const btf_var_secinfo* variables = btf_var_secinfos(section);
            for (std::uint16_t i = 0; i < btf_vlen(section); ++i) {
                const btf_type* variable = btf__type_by_id(types, variables[i].type);
                std::vector<std::uint8_t> value(mapInfo.value_size);
                const __u32 key = 0;
                if (variable != nullptr &&
                    std::strcmp(btf__name_by_offset(types, variable->name_off), "tv_netns") == 0 &&
                    variables[i].offset + sizeof netns <= value.size() &&
                    bpf_map_lookup_elem(map, &key, value.data()) == 0) {
                    std::memcpy(&netns, value.data() + variables[i].offset, sizeof netns);
                }
            }
        }
        btf__free(types);
        ::close(map);
    }
    return netns;
}

// The ids of the programs named tv_* loaded for the network namespace with
// cookie netns, whoever holds them: only the lab's meter runs there, so other
// meters and tests on the machine do not count.
std::set<std::uint32_t> ProgramsFor(std::uint64_t netns) {
    std::set<std::uint32_t> found;
    for (__u32 id = 0; bpf_prog_get_next_id(id, &id) == 0;) {
        const int program = bpf_prog_get_fd_by_id(id);
        if (program < 0) {
            continue;  // gone meanwhile
        }
        bpf_prog_info info{};
        __u32 length = sizeof info;
        if (bpf_obj_get_info_by_fd(program, &info, &length) == 0 &&
            std::strncmp(info.name, "tv_", 3) == 0 && LoadedForNetns(program) == netns) {
            found.insert(id);
        }
        ::close(program);
    }
    return found;
}

// Of the programs with these ids, those attached to the root of the cgroup v2
// hierarchy (for each hook the meter's programs use).
std::set<std::uint32_t> AttachedAtTheRoot(const std::set<std::uint32_t>& ids) {
    std::set<std::uint32_t> found;
    const std::string root = linux_os::CgroupV2MountPoint();
    const int cgroup = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroup < 0) {
        ADD_FAILURE() << "cannot open " << root;
        return found;
    }
    for (bpf_attach_type type :
         {BPF_CGROUP_INET_SOCK_CREATE, BPF_CGROUP_INET_INGRESS, BPF_CGROUP_INET_EGRESS}) {
        __u32 attached[256];
        __u32 count = 256;
        if (bpf_prog_query(cgroup, type, 0, nullptr, attached, &count) != 0) {
            continue;
        }
        for (__u32 i = 0; i < count; ++i) {
            if (ids.count(attached[i]) != 0) {
                found.insert(attached[i]);
            }
        }
    }
    ::close(cgroup);
    return found;
}

// Whether none of the programs with these ids exists any more, and none is
// loaded for the namespace (the kernel frees them a moment after their last
// holder has gone).
bool AllGone(const std::set<std::uint32_t>& ids, std::uint64_t netns) {
    for (int look = 0; look < 100; ++look) {
        bool gone = ProgramsFor(netns).empty();
        for (std::uint32_t id : ids) {
            const int program = bpf_prog_get_fd_by_id(id);
            if (program >= 0) {
                ::close(program);
                gone = false;
            }
        }
        if (gone) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The mount points a loader makes for a hierarchy of its own, as /tmp has them.
std::set<std::string> CgroupMountPoints() {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().rfind("tallyvane-cgroup-", 0) == 0) {
            found.insert(entry.path().string());
        }
    }
    return found;
}

// Whether every mount point made since before is gone; another meter's
// loader may hold one for a moment, so one that goes soon is not left.
bool NoneAdded(const std::set<std::string>& before) {
    for (int look = 0; look < 100; ++look) {
        const std::set<std::string> now = CgroupMountPoints();
        if (std::includes(before.begin(), before.end(), now.begin(), now.end())) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const std::string& left : CgroupMountPoints()) {
        if (before.count(left) == 0) {
            ADD_FAILURE() << left << " is left";
        }
    }
    return false;
}

// A thread's capability sets from /proc/PID/task/TID/status.
std::uint64_t HexField(const std::string& status, const std::string& key) {
    const auto at = status.find(key + ":\t");
    return at == std::string::npos ? ~std::uint64_t{0}
                                   : std::stoull(status.substr(at + key.size() + 2), nullptr, 16);
}

constexpr std::uint64_t Bit(int capability) {
    return std::uint64_t{1} << capability;
}

class KernelRightsTest : public KernelOwnersLabTest {
  protected:
    void SetUp() override {
        KernelOwnersLabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ::chmod(home_.Path().c_str(), 0777);  // nobody's settings and logs
    }

    // Copies of the meter and (unless capabilities is null) of the loader
    // beside it, with those file capabilities ("" for none).
    std::string Copies(const std::string& meterCapabilities, const char* loaderCapabilities) {
        const std::filesystem::path dir = home_.Path() / "bin";
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        const std::string meter = (dir / "tallyvane-cli").string();
        std::filesystem::copy_file(TALLYVANE_CLI_PATH, meter,
                                   std::filesystem::copy_options::overwrite_existing);
        SetCapabilities(meter, meterCapabilities);
        const std::string loader = (dir / "tallyvane-loader").string();
        std::filesystem::remove(loader);
        if (loaderCapabilities != nullptr) {
            std::filesystem::copy_file(
                std::filesystem::path(TALLYVANE_CLI_PATH).parent_path() / "tallyvane-loader",
                loader, std::filesystem::copy_options::overwrite_existing);
            SetCapabilities(loader, loaderCapabilities);
        }
        return meter;
    }

    void SetCapabilities(const std::string& path, const std::string& capabilities) {
        ::chmod(path.c_str(), 0755);
        if (capabilities.empty() || HasFailure()) {
            return;
        }
        const ProcessResult set = RunCommand({"setcap", capabilities, path});
        if (set.exitCode != 0) {
            GTEST_SKIP() << "skipped: setcap is unavailable here: " << set.errors;
        }
    }

    // The meter as user nobody in the host's network namespace. nsenter
    // keeps the machine's mounts (ip netns exec mounts a /sys of its own,
    // without the cgroup hierarchy), so the loader needs no right to mount.
    std::unique_ptr<ChildProcess> StartMeterAsNobody(const std::string& meter,
                                                     std::vector<std::string> args) {
        std::vector<std::string> argv = {"nsenter",
                                         "--net=/run/netns/" + topo_.host,
                                         "setpriv",
                                         "--reuid=65534",
                                         "--regid=65534",
                                         "--clear-groups",
                                         meter};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess::Start(argv, {"TALLYVANE_HOME=" + home_.Path().string()});
    }
};

TEST_F(KernelRightsTest, NothingStaysAttachedAfterTheMeterEndsOrIsKilled) {
    const std::uint64_t netns = NetnsCookieOf(topo_.host);
    const std::set<std::string> mountPoints = CgroupMountPoints();
    for (int signal : {SIGINT, SIGKILL}) {
        auto meter = StartMeter(topo_.host, {"--json", "--processes", "--interval", "1000"});
        ASSERT_TRUE(meter);
        ASSERT_TRUE(meter->WaitForText("Per-executable traffic is counted in the kernel"))
            << meter->OutputSoFar();
        const std::set<std::uint32_t> loaded = ProgramsFor(netns);
        EXPECT_EQ(AttachedAtTheRoot(loaded).size(), 3u) << "socket creation, receiving and sending";
        meter->Signal(signal);
        const ProcessResult ended = meter->Wait(10000);
        EXPECT_EQ(signal == SIGKILL ? ended.signal : ended.exitCode,
                  signal == SIGKILL ? SIGKILL : 0);
        EXPECT_TRUE(AllGone(loaded, netns)) << "programs left after " << strsignal(signal);
    }
    // The loader mounted the hierarchy in a mount namespace of its own (ip
    // netns exec hides the machine's): nothing of it is left.
    EXPECT_TRUE(NoneAdded(mountPoints));
}

// The meter may not capture (no cap_net_raw): the kernel counts for it all
// the same (the loader linked the counting programs to its interface), and
// once it has ended nothing it had stays attached.
TEST_F(KernelRightsTest, AMeterThatMayNotCaptureCountsInTheKernelAndLeavesNothing) {
    const std::string meter = Copies("", "cap_bpf,cap_perfmon,cap_net_admin+ep");
    if (IsSkipped()) {
        return;
    }
    const std::uint64_t netns = NetnsCookieOf(topo_.host);
    auto started = StartMeterAsNobody(meter, {"--json", "--processes", "--ticks", "2"});
    ASSERT_TRUE(started);
    const ProcessResult ended = started->Wait(20000);
    EXPECT_EQ(ended.exitCode, 0) << ended.errors;
    EXPECT_NE(ended.errors.find("Traffic is counted in the kernel (tcx)"), std::string::npos)
        << ended.errors;
    EXPECT_NE(ended.output.find("\"capture\":\"kernel\""), std::string::npos) << ended.output;
    EXPECT_TRUE(AllGone({}, netns));
    // It had them: the log says so.
    std::ifstream log(home_.Path() / "log1.txt", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(log)), {});
    std::string text;
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
        text += raw[i + 1] == 0 ? raw[i] : '?';  // UTF-16LE, ASCII kept
    }
    EXPECT_NE(text.find("Per-executable traffic is counted in the kernel"), std::string::npos)
        << text;
}

// As a packet capture helper lets its group capture: a user who may run the
// loader has the kernel count per owner, while the meter's own threads hold
// nothing but what the capture raises.
TEST_F(KernelRightsTest, AUserWhoMayRunTheLoaderGetsTheKernelsCountsWithoutItsRights) {
    const std::string meter = Copies("cap_net_raw+ep", "cap_bpf,cap_perfmon,cap_net_admin+ep");
    if (IsSkipped()) {
        return;
    }
    LabServices services(topo_, false);
    Witness witness(topo_.remote, "tvw0");
    const std::string ask = Program("tvk_ask");
    auto started = StartMeterAsNobody(meter, {"--json", "--processes", "--interval", "1000"});
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->WaitForText("Per-executable traffic is counted in the kernel"))
        << started->OutputSoFar();
    ASSERT_TRUE(started->WaitForText("\"tick\":2", true));
    const ProcessResult asked =
        RunCommand({"nsenter", "--net=/run/netns/" + topo_.host, "setpriv", "--reuid=65534",
                    "--regid=65534", "--clear-groups", ask, "ask", T::kRemoteIp,
                    std::to_string(kEchoPort), "100", "100", "300"});
    ASSERT_EQ(asked.exitCode, 0) << asked.errors;

    const std::filesystem::path tasks = "/proc/" + std::to_string(started->Pid()) + "/task";
    constexpr std::uint64_t kLoading =
        Bit(CAP_BPF) | Bit(CAP_PERFMON) | Bit(CAP_NET_ADMIN) | Bit(CAP_SYS_ADMIN);
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream file(task.path() / "status");
        const std::string status((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(HexField(status, "CapPrm") & kLoading, 0u) << task.path();
        EXPECT_EQ(HexField(status, "CapEff") & kLoading, 0u) << task.path();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const ProcessResult stopped = StopAfterATick(*started);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
    witness.Finish();
    const auto last = ReadTick(TickLines(stopped.output).back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->attribution, "kernel");
    EXPECT_EQ(last->Of("tvk_ask"), witness.Service(kEchoPort));
    EXPECT_EQ(witness.Service(kEchoPort), 100u * (328 + 228));  // queries and answers
}

// Without the rights to load (a loader without its capabilities, or none at
// all) the meter finds owners in the socket tables, as before, and says why.
TEST_F(KernelRightsTest, WithoutTheRightsToLoadTheTablesFindTheOwnersAndTheMeterSaysWhy) {
    struct Case {
        const char* loaderCapabilities;  // null: no loader beside the meter
        const char* reason;
    };
    for (const Case& c : {Case{"", "CAP_BPF, CAP_PERFMON and CAP_NET_ADMIN are needed"},
                          Case{nullptr, "tallyvane-loader is missing"}}) {
        const std::string meter = Copies("cap_net_raw+ep", c.loaderCapabilities);
        if (IsSkipped()) {
            return;
        }
        LabServices services(topo_, false);
        auto started = StartMeterAsNobody(meter, {"--json", "--processes", "--interval", "1000"});
        ASSERT_TRUE(started);
        ASSERT_TRUE(started->WaitForText("comes from the socket tables")) << started->OutputSoFar();
        ASSERT_TRUE(started->WaitForText("\"tick\":2", true));
        // The tables find a program whose sockets are open at the tick.
        const std::string sender = std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_sender";
        const ProcessResult sent = RunCommand(
            {"nsenter", "--net=/run/netns/" + topo_.host, "setpriv", "--reuid=65534",
             "--regid=65534", "--clear-groups", sender, "2500",
             std::string("udp:") + T::kRemoteIp + ":" + std::to_string(kEchoPort) + ":20:1000"});
        ASSERT_EQ(sent.exitCode, 0) << sent.errors;
        const ProcessResult stopped = StopAfterATick(*started);
        ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
        EXPECT_NE(stopped.errors.find(c.reason), std::string::npos) << stopped.errors;
        const auto last = ReadTick(TickLines(stopped.output).back());
        ASSERT_TRUE(last);
        EXPECT_EQ(last->attribution, "tables");
        EXPECT_NE(last->attributionReason.find(c.reason), std::string::npos);
        ASSERT_EQ(last->processes.count("tv_owner_sender"), 1u) << stopped.output;
        EXPECT_EQ(last->processes.at("tv_owner_sender").first, 20u * 1028);
        std::uint64_t down = 0, up = 0;
        ASSERT_TRUE(ReadSummary(stopped.output, down, up));
        EXPECT_EQ(up, 20u * 1028);
    }
}

}  // namespace
}  // namespace tv::test
