// What a program hands to a metrics scraper: families of counters and gauges
// in the shape of the Prometheus exposition, and the endpoint that serves the
// last published set. Text here is UTF-8: it goes on the wire as it is.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tv {

enum class MetricType { kCounter, kGauge };

struct MetricLabel {
    std::string name;
    std::string value;
};

struct MetricSample {
    std::vector<MetricLabel> labels;
    double value = 0;
};

struct MetricFamily {
    std::string name;
    std::string help;
    MetricType type = MetricType::kCounter;
    std::vector<MetricSample> samples;
};

using MetricFamilies = std::vector<MetricFamily>;

// Serves the families last published until it is destroyed. A scrape reads
// that set and never waits for the publisher beyond a pointer swap.
class MetricsEndpoint {
  public:
    virtual ~MetricsEndpoint() = default;
    // Replaces what scrapes from now on see.
    virtual void Publish(std::shared_ptr<const MetricFamilies> families) = 0;
    // The address and port it listens on ("127.0.0.1:9890", "[::1]:9890").
    virtual std::string ListeningOn() const = 0;
};

// An open endpoint, or why it could not be opened (one line for the user).
struct MetricsEndpointResult {
    std::unique_ptr<MetricsEndpoint> endpoint;
    std::wstring problem;
    // No endpoint can be had on this system at all (not a failure of this
    // address): asking for one is a bad argument there.
    bool unsupported = false;
};

}  // namespace tv
