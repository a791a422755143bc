/*
 * Counts connections the allow-list refused and rate-limits their log lines: the first refusal is
 * logged at once, then at most one line per kNoteEvery, carrying how many went unlogged between.
 */
#include "metrics/refused_clients.h"

namespace tv {

std::optional<std::string> RefusedClients::Refuse(const std::string& client,
                                                  Clock::time_point now) {
    ++m_total;
    ++m_unnoted;
    if (m_lastNote && now - *m_lastNote < kNoteEvery) {
        return std::nullopt;
    }
    std::string line =
        "Metrics endpoint refused a connection from " + client + " (not an allowed client)";
    // m_unnoted includes this refusal: after a logged one, four silent ones and a due one give 5,
    // reported as "4 more".
    if (m_unnoted > 1) {
        line +=
            "; " + std::to_string(m_unnoted - 1) + " more were refused since the last such line";
    }
    m_lastNote = now;
    m_unnoted = 0;
    return line;
}

}  // namespace tv
