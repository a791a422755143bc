#include "platform/prometheus/prometheus_endpoint.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "base/wide_text.h"
#include "metrics/listen_address.h"
#include "platform/prometheus/prometheus_families.h"

namespace tv {
namespace {

// Threads that answer scrapes; more clients wait in the listen queue.
constexpr const char* kServerThreads = "2";
// A client that sends its request this slowly loses its connection, so it
// cannot keep a thread from the scrapes.
constexpr const char* kRequestTimeoutMs = "5000";

// What a scrape reads: the tick swaps the pointer under the mutex, a scrape
// copies it under the mutex and builds its answer from it outside.
class PublishedFamilies final : public prometheus::Collectable {
  public:
    void Publish(std::shared_ptr<const MetricFamilies> families) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_families.swap(families);
    }

    std::vector<prometheus::MetricFamily> Collect() const override {
        std::shared_ptr<const MetricFamilies> families;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            families = m_families;
        }
        std::vector<prometheus::MetricFamily> out;
        if (families) {
            out = ToPrometheusFamilies(*families);
        }
        return out;
    }

  private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const MetricFamilies> m_families;
};

class PrometheusEndpoint final : public MetricsEndpoint {
  public:
    PrometheusEndpoint(std::shared_ptr<PublishedFamilies> families,
                       std::unique_ptr<prometheus::Exposer> exposer, std::string listeningOn)
        : m_families(std::move(families)),
          m_exposer(std::move(exposer)),
          m_listeningOn(std::move(listeningOn)) {}

    void Publish(std::shared_ptr<const MetricFamilies> families) override {
        m_families->Publish(std::move(families));
    }
    std::string ListeningOn() const override { return m_listeningOn; }

  private:
    // The exposer goes first: its threads end before what they read does.
    std::shared_ptr<PublishedFamilies> m_families;
    std::unique_ptr<prometheus::Exposer> m_exposer;
    std::string m_listeningOn;
};

// Why the address cannot be bound, in the system's words; the HTTP server
// only says that it failed.
std::string BindError(const ListenAddress& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    std::string error;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        error = std::strerror(errno);
    }
    close(fd);
    return error;
}

}  // namespace

MetricsEndpointResult OpenPrometheusEndpoint(const std::string& listen) {
    MetricsEndpointResult result;
    std::string problem;
    std::optional<ListenAddress> address = ParseListenAddress(listen, problem);
    if (!address) {
        result.problem = FromUtf8("Cannot serve metrics: " + problem);
        return result;
    }
    // Debian's civetweb (the exposer's HTTP server) is built without IPv6.
    if (address->ipv6 && mg_check_feature(MG_FEATURES_IPV6) == 0) {
        result.problem = FromUtf8("Cannot serve metrics on " + address->Text() +
                                  ": the HTTP server (civetweb) was built without IPv6; "
                                  "listen on an IPv4 address such as 127.0.0.1:" +
                                  std::to_string(address->port));
        return result;
    }
    auto families = std::make_shared<PublishedFamilies>();
    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", address->Text(), "num_threads",
                                     kServerThreads, "request_timeout_ms", kRequestTimeoutMs});
    } catch (const std::exception& e) {
        std::string reason = BindError(*address);
        result.problem = FromUtf8("Cannot serve metrics on " + address->Text() + ": " +
                                  (reason.empty() ? std::string(e.what()) : reason));
        return result;
    }
    exposer->RegisterCollectable(families);
    const std::vector<int> ports = exposer->GetListeningPorts();
    if (!ports.empty()) {
        address->port = static_cast<std::uint16_t>(ports.front());
    }
    result.endpoint = std::make_unique<PrometheusEndpoint>(std::move(families), std::move(exposer),
                                                           address->Text());
    return result;
}

}  // namespace tv
