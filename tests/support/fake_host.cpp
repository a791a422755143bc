#include "support/fake_host.h"

#include <algorithm>
#include <cstring>

#include "base/wide_text.h"

namespace tv::test {
namespace {

class FakeBlock final : public SharedMemoryBlock {
  public:
    explicit FakeBlock(std::shared_ptr<std::vector<std::uint8_t>> bytes)
        : m_bytes(std::move(bytes)) {}
    std::uint8_t* Data() override { return m_bytes->data(); }
    std::size_t Size() const override { return m_bytes->size(); }
    bool Flush() override { return true; }

  private:
    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
};

}  // namespace

std::unique_ptr<SharedMemoryBlock> FakeHost::OpenSharedMemory(const std::wstring& name) {
    auto bytes = Block(name);
    if (sharedMemoryFails || !bytes) {
        return nullptr;
    }
    return std::make_unique<FakeBlock>(bytes);
}

std::unique_ptr<SharedMemoryBlock> FakeHost::CreateSharedMemory(const std::wstring& name,
                                                                std::size_t size) {
    if (sharedMemoryFails) {
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    auto& bytes = m_blocks[name];
    if (!bytes) {
        bytes = std::make_shared<std::vector<std::uint8_t>>(size, 0);
    }
    return std::make_unique<FakeBlock>(bytes);
}

std::shared_ptr<std::vector<std::uint8_t>> FakeHost::Block(const std::wstring& name) {
    std::lock_guard lock(m_mutex);
    const auto found = m_blocks.find(name);
    return found == m_blocks.end() ? nullptr : found->second;
}

void FakeHost::WriteBlockText(const std::wstring& name, const std::wstring& text) {
    std::lock_guard lock(m_mutex);
    auto& bytes = m_blocks[name];
    if (!bytes) {
        bytes = std::make_shared<std::vector<std::uint8_t>>(1024, 0);
    }
    std::string encoded;
    AppendUtf16Le(text, encoded);
    encoded.append(2, '\0');
    StoreSharedBytes(bytes->data(), encoded.data(), std::min(encoded.size(), bytes->size()));
}

}  // namespace tv::test
