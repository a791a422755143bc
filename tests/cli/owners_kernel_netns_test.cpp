// End to end in the namespace lab: `tallyvane-cli --json --processes` with
// owners counted in the kernel. Short-lived connections (as client and as
// server), one-shot UDP sockets, IPv6, children that send and end before the
// tick: each executable gets the bytes its packets carried on the remote's
// link (a witness counts them there), at 40 and at 400 new connections a
// second, with segmentation and receive offloads on at the host. The meter's
// totals are the bytes on the wire, and the rows add up to them; traffic with
// the LAN peer counts for nobody.
#include <gtest/gtest.h>

#include <net/if.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/owners_kernel_lab.h"

namespace tv::test {
namespace {

using T = InternetTopology;

class ShortLivedTrafficTest : public KernelOwnersLabTest,
                              public ::testing::WithParamInterface<int> {};

TEST_P(ShortLivedTrafficTest, EachExecutableGetsTheBytesItsPacketsCarried) {
    const int rate = GetParam();
    constexpr double kSeconds = 5;
    const int count = static_cast<int>(rate * kSeconds);
    LabServices services(topo_, ipv6_);
    Witness witness(topo_.remote, "tvw0");
    const std::string get4 = Program("tvk_get4"), get6 = Program("tvk_get6"),
                      ask = Program("tvk_ask"), serve = Program("tvk_serve"),
                      spawn = Program("tvk_spawn"), child = Program("tvk_child");

    auto meter = StartMeter(topo_.host, {"--json", "--processes", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Per-executable traffic is counted in the kernel"))
        << meter->OutputSoFar();
    ASSERT_TRUE(meter->WaitForText("\"tick\":2", true)) << "the meter did not tick";

    auto in = [&](std::vector<std::string> argv) {
        return ChildProcess::Start(NetnsLab::InNamespace(topo_.host, std::move(argv)));
    };
    const std::string n = std::to_string(count), r = std::to_string(rate);
    auto server = in({serve, "serve", T::kHostIp, std::to_string(kHostServePort), n,
                      std::to_string(kDownloadBytes)});
    ASSERT_TRUE(server->WaitForText("listening", true));
    services.FetchFromHost(kHostServePort, count, rate);
    std::vector<std::unique_ptr<ChildProcess>> programs;
    programs.push_back(in({get4, "get", T::kRemoteIp, std::to_string(kDownloadPort), n, r}));
    programs.push_back(in({ask, "ask", T::kRemoteIp, std::to_string(kEchoPort), n, r, "300"}));
    // The same executable asks the LAN peer too: that never counts.
    programs.push_back(in({ask, "ask", T::kLanIp, std::to_string(kEchoPort),
                           std::to_string(count / 4), std::to_string(rate / 4.0), "300"}));
    if (ipv6_) {
        programs.push_back(in({get6, "get", T::kRemoteIp6, std::to_string(kDownload6Port),
                               std::to_string(count / 4), std::to_string(rate / 4.0)}));
    }
    // Children that send one query each and end long before the next tick.
    constexpr int kChildren = 20;
    std::thread parents([&] {
        for (int i = 0; i < kChildren; ++i) {
            RunCommand(NetnsLab::InNamespace(topo_.host,
                                             {spawn, "spawn", child, "ask", T::kRemoteIp,
                                              std::to_string(kChildEchoPort), "1", "1", "500"}));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (auto& program : programs) {
        const ProcessResult done = program->Wait(60000);
        EXPECT_EQ(done.exitCode, 0) << done.output << done.errors;
    }
    parents.join();
    EXPECT_EQ(server->Wait(60000).exitCode, 0);
    EXPECT_EQ(services.WaitForFetches(), 0) << "fetches from the host's server failed";

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const ProcessResult stopped = StopAfterATick(*meter);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
    witness.Finish();
    ASSERT_EQ(witness.Dropped(), 0u) << "the witness missed packets";

    // The accounting starts at the end of the first tick.
    const std::vector<std::string> ticks = TickLines(stopped.output);
    ASSERT_GE(ticks.size(), 3u);
    const auto first = ReadTick(ticks.front());
    const auto last = ReadTick(ticks.back());
    ASSERT_TRUE(first && last) << ticks.back();
    EXPECT_EQ(last->attribution, "kernel");

    struct Case {
        const char* name;
        std::uint16_t port;
        bool exact;  // no packet of it can outlive its socket
    };
    std::vector<Case> cases = {{"tvk_get4", kDownloadPort, false},
                               {"tvk_serve", kHostServePort, false},
                               {"tvk_ask", kEchoPort, true},
                               {"tvk_child", kChildEchoPort, true}};
    if (ipv6_) {
        cases.push_back({"tvk_get6", kDownload6Port, false});
    }
    for (const Case& c : cases) {
        const std::uint64_t carried = witness.Service(c.port);
        const std::uint64_t counted = last->Of(c.name);
        ASSERT_GT(carried, 0u) << c.name;
        const double share = static_cast<double>(counted) / static_cast<double>(carried);
        std::printf("%d/s %-10s carried %llu counted %llu share %.6f\n", rate, c.name,
                    static_cast<unsigned long long>(carried),
                    static_cast<unsigned long long>(counted), share);
        RecordProperty(std::string(c.name) + "_share", std::to_string(share));
        EXPECT_LE(counted, carried) << c.name << ": " << ticks.back();
        if (c.exact) {
            EXPECT_EQ(counted, carried) << c.name << ": " << ticks.back();
        } else {
            EXPECT_GE(share, 0.999) << c.name << ": " << ticks.back();
        }
    }
    EXPECT_EQ(last->Of("tvk_spawn"), 0u) << "the parents sent nothing";

    // The totals are the bytes on the wire, offloads or not, and the rows
    // (since the first tick) add up to them.
    std::uint64_t down = 0, up = 0;
    ASSERT_TRUE(ReadSummary(stopped.output, down, up)) << stopped.output;
    EXPECT_EQ(down, witness.ToHost());
    EXPECT_EQ(up, witness.FromHost());
    std::uint64_t sent = last->unattributedSend, received = last->unattributedRecv;
    for (const auto& [name, bytes] : last->processes) {
        sent += bytes.first;
        received += bytes.second;
    }
    EXPECT_EQ(sent, last->upTotal - first->upTotal);
    EXPECT_EQ(received, last->downTotal - first->downTotal);
}

INSTANTIATE_TEST_SUITE_P(NewConnectionsPerSecond, ShortLivedTrafficTest,
                         ::testing::Values(40, 400));

// 50 MB up and 50 MB down on one connection each, with the host's segmentation
// and receive offloads handing both the kernel and the capture packets of up
// to 64 kB: each executable gets the bytes of the segments on the wire, and
// so do the totals. A witness at the host counts what the host sent and what
// reached it: a segment lost beyond (in a full queue of the router or the
// remote) and sent again is on the remote's link twice, but reached the host,
// or left it, as often as the host's packets say.
TEST_F(KernelOwnersLabTest, OffloadedTransfersAreAttributedExactly) {
    constexpr std::size_t kBytes = 50'000'000;
    LabServices services(topo_, false);
    Witness atHost(topo_.host, topo_.hostIf, Witness::OfTheHost{});
    Witness far(topo_.remote, "tvw0");
    const std::string put = Program("tvk_put"), get = Program("tvk_get4");
    auto meter = StartMeter(topo_.host, {"--json", "--processes", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Per-executable traffic is counted in the kernel"))
        << meter->OutputSoFar();
    ASSERT_TRUE(meter->WaitForText("\"tick\":2", true)) << "the meter did not tick";

    const ProcessResult up = RunCommand(
        NetnsLab::InNamespace(topo_.host, {put, "put", T::kRemoteIp, std::to_string(kUploadPort),
                                           std::to_string(kBytes)}),
        120000);
    ASSERT_EQ(up.exitCode, 0) << up.errors;
    const ProcessResult down = RunCommand(
        NetnsLab::InNamespace(topo_.host, {get, "get", T::kRemoteIp, std::to_string(kDownloadPort),
                                           "1", "1", std::to_string(kBytes)}),
        120000);
    ASSERT_EQ(down.exitCode, 0) << down.errors;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const ProcessResult stopped = StopAfterATick(*meter);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
    atHost.Finish();
    far.Finish();
    ASSERT_EQ(atHost.Dropped(), 0u) << "the witness missed packets";
    ASSERT_EQ(far.Dropped(), 0u);
    EXPECT_GT(atHost.LongerThanTheLink(true), 100u) << "no segmentation offload at the host";
    EXPECT_GT(atHost.LongerThanTheLink(false), 100u) << "no receive offload at the host";
    EXPECT_EQ(far.LongerThanTheLink(true) + far.LongerThanTheLink(false), 0u)
        << "the remote's link carried offloaded packets";

    const std::vector<std::string> ticks = TickLines(stopped.output);
    ASSERT_GE(ticks.size(), 3u);
    const auto last = ReadTick(ticks.back());
    ASSERT_TRUE(last);
    for (const auto& [name, port] :
         {std::pair{"tvk_put", kUploadPort}, {"tvk_get4", kDownloadPort}}) {
        const std::uint64_t carried = atHost.Service(port);
        const std::uint64_t counted = last->Of(name);
        std::printf("offloaded %-9s carried %llu counted %llu (remote's link: %llu)\n", name,
                    static_cast<unsigned long long>(carried),
                    static_cast<unsigned long long>(counted),
                    static_cast<unsigned long long>(far.Service(port)));
        EXPECT_GT(carried, kBytes) << name;
        EXPECT_EQ(counted, carried) << name << ": " << ticks.back();
        // The segments the witness makes of the host's packets are the real
        // ones: nothing reaches the host that did not leave the remote, and
        // nothing reaches the remote that did not leave the host.
        EXPECT_LE(atHost.ServiceToHost(port), far.ServiceToHost(port)) << name;
        EXPECT_GE(atHost.ServiceFromHost(port), far.ServiceFromHost(port)) << name;
    }
    std::uint64_t downTotal = 0, upTotal = 0;
    ASSERT_TRUE(ReadSummary(stopped.output, downTotal, upTotal));
    EXPECT_EQ(downTotal, atHost.ToHost());
    EXPECT_EQ(upTotal, atHost.FromHost());
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// The programs see every socket of the machine: a process in another network
// namespace, whose interface has the host's address and even its interface
// number, sends to the same Internet address; none of it is the meter's.
TEST_F(KernelOwnersLabTest, AProcessInAnotherNamespaceWithTheSameAddressIsNotCounted) {
    unsigned hostIndex = 0;
    NetnsLab::RunIn(topo_.host, [&] { hostIndex = ::if_nametoindex(topo_.hostIf.c_str()); });
    ASSERT_NE(hostIndex, 0u);
    const std::string twin = lab_->AddNamespace("twin");
    const std::string peer = lab_->AddNamespace("peer");
    lab_->Ip(twin, {"link", "add", "tvtw0", "index", std::to_string(hostIndex), "type", "veth",
                    "peer", "name", "tvtp0", "netns", peer});
    lab_->Ip(twin, {"addr", "add", "198.51.100.2/24", "dev", "tvtw0"});
    lab_->Ip(twin, {"link", "set", "tvtw0", "up"});
    lab_->Ip(twin, {"route", "add", "default", "via", T::kGatewayIp});
    lab_->Ip(peer, {"addr", "add", "198.51.100.1/24", "dev", "tvtp0"});
    lab_->Ip(peer, {"addr", "add", std::string(T::kRemoteIp) + "/32", "dev", "lo"});
    lab_->Ip(peer, {"link", "set", "tvtp0", "up"});
    const std::string sender = (home_.Path() / "tvk_twin").string();
    std::filesystem::copy_file(std::string(TALLYVANE_TEST_HELPER_DIR) + "/tv_owner_sender", sender);

    LabServices services(topo_, false);
    auto meter = StartMeter(topo_.host, {"--json", "--processes", "--interval", "1000"});
    ASSERT_TRUE(meter);
    ASSERT_TRUE(meter->WaitForText("Per-executable traffic is counted in the kernel"))
        << meter->OutputSoFar();
    ASSERT_TRUE(meter->WaitForText("\"tick\":2", true));
    const std::string to = std::string("udp:") + T::kRemoteIp + ":" + std::to_string(kEchoPort);
    const ProcessResult away =
        RunCommand(NetnsLab::InNamespace(twin, {sender, "100", to + ":50:1000"}));
    ASSERT_EQ(away.exitCode, 0) << away.errors;
    const ProcessResult here =
        RunCommand(NetnsLab::InNamespace(topo_.host, {sender, "100", to + ":5:1000"}));
    ASSERT_EQ(here.exitCode, 0) << here.errors;
    const ProcessResult stopped = StopAfterATick(*meter);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.errors;
    const auto last = ReadTick(TickLines(stopped.output).back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->processes.at("tvk_twin").first, 5u * 1028) << TickLines(stopped.output).back();
    std::uint64_t down = 0, up = 0;
    ASSERT_TRUE(ReadSummary(stopped.output, down, up));
    EXPECT_EQ(up, 5u * 1028);
}

}  // namespace
}  // namespace tv::test
