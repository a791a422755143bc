// A small HTTP/1.1 client over real sockets for the tests, so that they need
// no curl: one request per connection, read to the server's close.
#pragma once

#include <cstdint>
#include <string>

namespace tv::test {

struct HttpResponse {
    int status = 0;  // 0: no answer (connect failed, nothing came back)
    std::string head;
    std::string body;
    std::string raw;  // all that came back
};

// Sends raw bytes to host:port (IPv4, or IPv6 with a colon) and reads the
// answer until the server closes or timeoutMs passes. from, when given, is
// the local address to connect from (e.g. 127.0.0.2, a client apart from
// others on 127.0.0.1).
HttpResponse HttpExchange(const std::string& host, std::uint16_t port, const std::string& request,
                          int timeoutMs = 10000, const std::string& from = "");

// GET target (path and query) with "Connection: close".
HttpResponse HttpGet(const std::string& host, std::uint16_t port, const std::string& target,
                     int timeoutMs = 10000, const std::string& from = "");

// A connected TCP socket to host:port (from a local address when given); -1
// on failure.
int ConnectTcp(const std::string& host, std::uint16_t port, const std::string& from = "");

// Percent-encodes text for a URL's query.
std::string UrlEncode(const std::string& text);

}  // namespace tv::test
