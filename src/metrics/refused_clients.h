// The log's account of clients that the allow-list turned away: the first at
// once, then at most one line a minute saying how many came since, so that a
// flood of connections cannot fill the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tv {

class RefusedClients {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kNoteEvery{60};

    // Counts a refused connection from client (its address as text); the
    // line to log now, if one is due.
    std::optional<std::string> Refuse(const std::string& client, Clock::time_point now);

    // Connections refused since the start.
    std::uint64_t Total() const { return m_total; }

  private:
    std::uint64_t m_total = 0;
    std::uint64_t m_unnoted = 0;
    std::optional<Clock::time_point> m_lastNote;
};

}  // namespace tv
