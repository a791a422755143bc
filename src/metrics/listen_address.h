// The address a metrics endpoint listens on, as the user writes it:
// "127.0.0.1:9890" or "[::1]:9890", or the port alone ("9890", ":9890") for
// loopback. Numeric addresses only, so that what is exposed never depends on
// a name lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

struct ListenAddress {
    std::string host;  // dotted IPv4, or IPv6 without brackets
    bool ipv6 = false;
    std::uint16_t port = 0;  // 0: any free port

    // "host:port", the IPv6 host in brackets.
    std::string Text() const;
};

// The address in text; nullopt with a one-line reason in problem.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& problem);

}  // namespace tv
