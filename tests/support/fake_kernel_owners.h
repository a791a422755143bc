// Per-owner counts as a test scripts them, standing in for the kernel's, and
// what the meter asked of it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel_owners.h"

namespace tv::test {

class FakeKernelOwners final : public KernelOwners {
  public:
    // The kernel counts (cumulative): bytes received and sent over IPv4 for
    // an owner, made with its first socket at firstSocketTime.
    void Count(std::uint32_t pid, const std::wstring& comm, std::uint64_t firstSocketTime,
               std::uint64_t received, std::uint64_t sent);
    // The same for a socket without an owner.
    void CountSocket(std::uint64_t cookie, std::uint64_t received, std::uint64_t sent);
    // The holder the tables name for a socket.
    void Hold(std::uint64_t cookie, const SocketOwner& owner);
    void SetOffloadExtra(const DirectionBytes& extra);
    bool failsToRead = false;

    // What the meter did.
    std::vector<std::optional<CaptureTarget>> Rules();
    std::vector<std::vector<std::uint64_t>> resolved;  // the cookies asked for, per call
    std::vector<std::pair<std::uint32_t, std::wstring>> forgottenOwners;
    std::vector<std::uint64_t> forgottenSockets;

    void SetRule(const std::optional<CaptureTarget>& target) override;
    DirectionBytes OffloadExtra() override;
    bool Read(KernelCounts& counts, std::wstring& error) override;
    std::unordered_map<std::uint64_t, SocketOwner> ResolveSockets(
        const std::vector<std::uint64_t>& cookies) override;
    void ForgetOwner(std::uint32_t pid, const std::wstring& comm) override;
    void ForgetSocket(std::uint64_t cookie) override;

  private:
    std::mutex m_mutex;  // the rule comes from the capture thread
    KernelCounts m_counts;
    DirectionBytes m_extra;
    std::unordered_map<std::uint64_t, SocketOwner> m_holders;
    std::vector<std::optional<CaptureTarget>> m_rules;
};

}  // namespace tv::test
