// Many connected TCP pairs on 127.0.0.1, for the benchmarks and tests that
// need a machine with a great many sockets: both ends of each stay open until
// the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv::test {

class LoopbackPairs {
  public:
    // Raises the open-file limit to its hard bound first: 2 * count + 1
    // descriptors are needed.
    explicit LoopbackPairs(int count);
    ~LoopbackPairs();
    LoopbackPairs(const LoopbackPairs&) = delete;
    LoopbackPairs& operator=(const LoopbackPairs&) = delete;

    // Why not every pair could be made; empty when they were.
    const std::string& Error() const { return error_; }
    // The local ports of the connecting ends.
    const std::vector<std::uint16_t>& ClientPorts() const { return clientPorts_; }

  private:
    std::vector<int> fds_;
    std::vector<std::uint16_t> clientPorts_;
    std::string error_;
};

}  // namespace tv::test
