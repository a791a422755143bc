// The metrics endpoint over prometheus-cpp's pull exposer (an HTTP server on
// its own threads): GET /metrics answers with the last published families in
// the Prometheus text format.
#pragma once

#include <string>

#include "platform/metrics_endpoint.h"

namespace tv {

// Opens an endpoint on "ADDR:PORT" ("[IPv6]:PORT"; port 0 picks a free one).
MetricsEndpointResult OpenPrometheusEndpoint(const std::string& listen);

}  // namespace tv
