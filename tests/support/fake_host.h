// A host for unit tests: every answer is set by the test, and named shared
// memory lives in this process only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tv::test {

// A zone a fixed number of seconds ahead of UTC (0: UTC itself).
class FixedOffsetZone final : public TimeZoneRule {
  public:
    explicit FixedOffsetZone(std::int64_t offsetSeconds = 0) : m_offset(offsetSeconds) {}
    std::int64_t UtcOffsetAt(std::int64_t) const override { return m_offset; }

  private:
    std::int64_t m_offset;
};

class FakeHost final : public Host {
  public:
    std::atomic<std::uint32_t> tick{0};
    std::wstring executablePath = L"/opt/tallyvane/tallyvane";
    std::wstring homeDir;
    std::wstring homeDirProblem;
    std::uint32_t lcid = 1033;
    bool sharedMemoryFails = false;  // Create and Open both fail
    FixedOffsetZone zone;            // UTC unless a test sets another offset

    std::uint32_t TickCount() override { return tick; }
    std::wstring ExecutablePath() override { return executablePath; }
    std::wstring HomeDir() override { return homeDir; }
    std::wstring HomeDirProblem() override { return homeDirProblem; }
    std::uint32_t SystemDefaultLcid() override { return lcid; }
    const TimeZoneRule& LocalTimeZone() override { return zone; }
    // Locks live in this host only: a path is held until its lock object goes.
    FileLockAttempt TryLockFile(const std::wstring& path) override;
    std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring& name) override;
    std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring& name,
                                                          std::size_t size) override;

    // The bytes of a block, shared with every view of it; null when missing.
    std::shared_ptr<std::vector<std::uint8_t>> Block(const std::wstring& name);
    // Writes a zero-terminated UTF-16LE text into a block (creating it).
    void WriteBlockText(const std::wstring& name, const std::wstring& text);
    // Makes a block smaller or larger, as another process could.
    void ResizeBlock(const std::wstring& name, std::size_t size);
    // A copy of a block's bytes; empty when there is none.
    std::vector<std::uint8_t> BlockBytes(const std::wstring& name);

  private:
    std::mutex m_mutex;
    std::shared_ptr<std::set<std::wstring>> m_heldLocks =
        std::make_shared<std::set<std::wstring>>();
    std::map<std::wstring, std::shared_ptr<std::vector<std::uint8_t>>> m_blocks;
};

}  // namespace tv::test
