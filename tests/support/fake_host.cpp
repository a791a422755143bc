/*
 * Keeps named shared memory and file locks inside the test process. Each block is a byte vector
 * held by shared pointer in m_blocks. Every view handed out, and Block, shares those same bytes,
 * so a write through one view is seen by all views and by the test helpers. Views and lock objects
 * keep a pointer to the host's one mutex, so all access to blocks and held paths is serialized,
 * and the host must outlive them. A lock is a path in a shared set, released when its lock object
 * is destroyed.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <cstring>

#include "base/wide_text.h"

namespace tv::test {
namespace {

class FakeBlock final : public SharedMemoryBlock {
  public:
    // The host's lock guards the bytes of every block.
    FakeBlock(std::shared_ptr<std::vector<std::uint8_t>> bytes, std::mutex& mutex)
        : m_bytes(std::move(bytes)), m_mutex(&mutex) {}
    std::size_t Size() override {
        std::lock_guard lock(*m_mutex);
        return m_bytes->size();
    }
    std::size_t Read(std::uint8_t* bytes, std::size_t count) override {
        std::lock_guard lock(*m_mutex);
        // Copies at most the block's current size, so after ResizeBlock shrinks it a read returns
        // fewer bytes than asked.
        const std::size_t n = std::min(count, m_bytes->size());
        std::copy_n(m_bytes->begin(), n, bytes);
        return n;
    }
    bool Write(const std::uint8_t* bytes, std::size_t count) override {
        std::lock_guard lock(*m_mutex);
        // A write larger than the block is refused whole rather than cut short.
        if (count > m_bytes->size()) {
            return false;
        }
        std::copy_n(bytes, count, m_bytes->begin());
        return true;
    }

  private:
    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
    std::mutex* m_mutex;
};

class FakeHeldLock final : public HeldFileLock {
  public:
    FakeHeldLock(std::shared_ptr<std::set<std::wstring>> held, std::mutex& mutex, std::wstring path)
        : m_held(std::move(held)), m_mutex(&mutex), m_path(std::move(path)) {}
    ~FakeHeldLock() override {
        std::lock_guard lock(*m_mutex);
        m_held->erase(m_path);
    }

  private:
    std::shared_ptr<std::set<std::wstring>> m_held;
    std::mutex* m_mutex;
    std::wstring m_path;
};

}  // namespace

FileLockAttempt FakeHost::TryLockFile(const std::wstring& path) {
    FileLockAttempt attempt;
    std::lock_guard lock(m_mutex);
    // insert reports false for a path already in the set, which means another lock object still
    // holds it.
    if (!m_heldLocks->insert(path).second) {
        attempt.result = FileLockResult::kHeldByOther;
        return attempt;
    }
    attempt.result = FileLockResult::kAcquired;
    attempt.lock = std::make_unique<FakeHeldLock>(m_heldLocks, m_mutex, path);
    return attempt;
}

std::unique_ptr<SharedMemoryBlock> FakeHost::OpenSharedMemory(const std::wstring& name) {
    // Unlike CreateSharedMemory this never makes a block, so an unknown name gives null. Block
    // takes the lock itself, so the lock is not held here.
    auto bytes = Block(name);
    if (sharedMemoryFails || !bytes) {
        return nullptr;
    }
    return std::make_unique<FakeBlock>(bytes, m_mutex);
}

std::unique_ptr<SharedMemoryBlock> FakeHost::CreateSharedMemory(const std::wstring& name,
                                                                std::size_t size) {
    if (sharedMemoryFails) {
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    auto& bytes = m_blocks[name];
    // An existing block is returned as it is and keeps its own size, even when size differs.
    if (!bytes) {
        bytes = std::make_shared<std::vector<std::uint8_t>>(size, 0);
    }
    return std::make_unique<FakeBlock>(bytes, m_mutex);
}

std::shared_ptr<std::vector<std::uint8_t>> FakeHost::Block(const std::wstring& name) {
    std::lock_guard lock(m_mutex);
    const auto found = m_blocks.find(name);
    return found == m_blocks.end() ? nullptr : found->second;
}

void FakeHost::WriteBlockText(const std::wstring& name, const std::wstring& text) {
    std::lock_guard lock(m_mutex);
    auto& bytes = m_blocks[name];
    // A missing block is made 1024 zero bytes long.
    if (!bytes) {
        bytes = std::make_shared<std::vector<std::uint8_t>>(1024, 0);
    }
    // For example, L"ab" becomes four bytes plus the two-byte terminator, six in all. Bytes beyond
    // them keep their old values, and a text longer than the block is cut and loses its
    // terminator.
    std::string encoded;
    AppendUtf16Le(text, encoded);
    encoded.append(2, '\0');
    std::copy_n(encoded.begin(), std::min(encoded.size(), bytes->size()), bytes->begin());
}

void FakeHost::ResizeBlock(const std::wstring& name, std::size_t size) {
    std::lock_guard lock(m_mutex);
    // An unknown name is left alone, and growing a block pads it with zero bytes.
    if (const auto found = m_blocks.find(name); found != m_blocks.end()) {
        found->second->resize(size);
    }
}

std::vector<std::uint8_t> FakeHost::BlockBytes(const std::wstring& name) {
    std::lock_guard lock(m_mutex);
    const auto found = m_blocks.find(name);
    return found == m_blocks.end() ? std::vector<std::uint8_t>() : *found->second;
}

}  // namespace tv::test
