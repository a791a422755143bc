// The metrics endpoint: an event-driven HTTP server (libmicrohttpd, one epoll
// thread) answering GET /metrics with the last published families in the
// Prometheus text format. Idle and slow clients wait in that thread's event
// loop instead of holding a worker, so a crowd of them on one address cannot
// keep the scrapes of another waiting.
#pragma once

#include <functional>
#include <string>

#include "platform/metrics_endpoint.h"

namespace tv {

// Opens an endpoint on "ADDR:PORT" ("[IPv6]:PORT"; port 0 picks a free one)
// for the clients in allow (a comma-separated list of addresses and
// prefixes; empty: everyone). Its server thread starts here, after
// beforeServing (when given) has run on this thread with the socket bound:
// the server's thread starts with the rights this thread then has.
MetricsEndpointResult OpenMetricsHttpEndpoint(const std::string& listen, const std::string& allow,
                                              const std::function<void()>& beforeServing = {});

}  // namespace tv
