// Waits, bounded, for a condition that another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tv::test {

// True as soon as condition holds; false when it still fails after `limit`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tv::test
