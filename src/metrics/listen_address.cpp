#include "metrics/listen_address.h"

#include <charconv>
#include <string>

#include "base/ipv4_text.h"
#include "base/ipv6_address.h"

namespace tv {

std::string ListenAddress::Text() const {
    const std::string portText = std::to_string(port);
    // IPv6 hosts get brackets back so the port's colon stays distinct from the address's own.
    return ipv6 ? "[" + host + "]:" + portText : host + ":" + portText;
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& problem) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    // A port alone is on loopback: other machines reach the endpoint only
    // where the user names an address for them.
    std::string withHost;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        withHost = "127.0.0.1:" + std::string(text);
    } else if (text.size() > 1 && text.front() == ':') {
        withHost = "127.0.0.1" + std::string(text);
    }
    if (!withHost.empty()) {
        // text now views withHost, which lives until the function returns.
        text = withHost;
    }
    // The last colon is taken so "[::1]:9890" splits before 9890; an unbracketed IPv6 address
    // splits inside itself and then fails the IPv4 test.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        problem = quoted + " has no port: write [ADDRESS:]PORT, e.g. 9890 or 127.0.0.1:9890";
        return std::nullopt;
    }
    ListenAddress address;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    // from_chars into a uint16_t reports out_of_range for 70000 and rejects a sign.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) {
        problem = quoted + " has no port from 0 to 65535 after its last ':'";
        return std::nullopt;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!ParseIPv6(std::wstring(host.begin(), host.end()))) {
            problem = quoted + " has no IPv6 address between its brackets";
            return std::nullopt;
        }
        address.ipv6 = true;
    } else if (!ParseIPv4(std::wstring(host.begin(), host.end()))) {
        problem = quoted +
                  " has no numeric address: write an IPv4 address such as 127.0.0.1, "
                  "or an IPv6 address in brackets such as [::1]";
        return std::nullopt;
    }
    address.host = std::string(host);
    return address;
}

}  // namespace tv
