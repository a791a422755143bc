#include "platform/metrics_http/metrics_http_endpoint.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <prometheus/text_serializer.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "log/log.h"
#include "metrics/client_allow_list.h"
#include "metrics/listen_address.h"
#include "metrics/refused_clients.h"
#include "platform/metrics_http/listen_socket.h"
#include "platform/metrics_http/microhttpd_library.h"
#include "platform/metrics_http/prometheus_families.h"

namespace tv {
namespace {

// Limits that keep a crowd of clients from starving the scrapes or the
// memory: connections from one address at once (Prometheus needs one per
// server), connections in all, and the memory each may use for its request.
constexpr unsigned kConnectionsPerAddress = 8;
constexpr unsigned kConnections = 128;
constexpr std::size_t kMemoryPerConnection = 16 * 1024;
// A connection that sends nothing for this long is closed.
constexpr unsigned kIdleTimeoutSeconds = 10;

constexpr const char* kPath = "/metrics";
constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";

// A client's address as the allow-list holds it (IPv4 as ::ffff:a.b.c.d).
std::optional<Ipv6Address> ClientAddress(const sockaddr* address) {
    if (address == nullptr) {
        return std::nullopt;
    }
    if (address->sa_family == AF_INET) {
        return Ipv4MappedAddress(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    }
    if (address->sa_family == AF_INET6) {
        Ipv6Address out;
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                    out.size());
        return out;
    }
    return std::nullopt;
}

// The address as the user wrote it in the list: IPv4 dotted, IPv6 short.
std::string ClientText(const std::optional<Ipv6Address>& client) {
    if (!client) {
        return "?";
    }
    if (IsIpv4Mapped(*client)) {
        std::uint32_t ipv4 = 0;
        std::memcpy(&ipv4, client->data() + 12, sizeof ipv4);
        return ToUtf8(FormatIPv4(ipv4));
    }
    return ToUtf8(FormatIPv6(*client));
}

MHD_Response* StaticResponse(const MicrohttpdLibrary& mhd, const char* body) {
    MHD_Response* response = mhd.createResponseFromBuffer(
        std::strlen(body), const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
    mhd.addResponseHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    return response;
}

class MetricsHttpEndpoint final : public MetricsEndpoint {
  public:
    MetricsHttpEndpoint(std::unique_ptr<MicrohttpdLibrary> mhd, ClientAllowList allow,
                        std::string listeningOn)
        : m_mhd(std::move(mhd)),
          m_allow(std::move(allow)),
          m_listeningOn(std::move(listeningOn)),
          m_notFound(StaticResponse(*m_mhd, "Not found: the metrics are at /metrics\n")),
          m_methodNotAllowed(StaticResponse(*m_mhd, "Only GET and HEAD are served\n")) {
        m_mhd->addResponseHeader(m_methodNotAllowed, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }

    ~MetricsHttpEndpoint() override {
        // The server thread ends first: nothing below is used after it.
        if (m_daemon != nullptr) {
            m_mhd->stopDaemon(m_daemon);
        }
        for (MHD_Response* response : {m_served, m_notFound, m_methodNotAllowed}) {
            if (response != nullptr) {
                m_mhd->destroyResponse(response);
            }
        }
    }

    MetricsHttpEndpoint(const MetricsHttpEndpoint&) = delete;
    MetricsHttpEndpoint& operator=(const MetricsHttpEndpoint&) = delete;

    // Starts the server thread on a listening socket, which it then owns
    // (also when it fails). An empty text, or why it could not start.
    std::string Start(int listenFd, bool ipv6) {
        unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
        if (ipv6) {
            flags |= MHD_USE_IPv6;
        }
        errno = 0;
        m_daemon = m_mhd->startDaemon(
            flags, 0, &MetricsHttpEndpoint::OnAccept, this, &MetricsHttpEndpoint::OnRequest, this,
            MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            kConnectionsPerAddress, MHD_OPTION_CONNECTION_LIMIT, kConnections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMemoryPerConnection, MHD_OPTION_CONNECTION_TIMEOUT,
            kIdleTimeoutSeconds, MHD_OPTION_END);
        if (m_daemon == nullptr) {
            const int error = errno;
            close(listenFd);
            return std::string("the HTTP server did not start") +
                   (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
        }
        return {};
    }

    void Publish(std::shared_ptr<const MetricFamilies> families) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_families.swap(families);
    }

    std::string ListeningOn() const override { return m_listeningOn; }

  private:
    // Runs on the server thread, before anything of the client is read.
    static MHD_Result OnAccept(void* self, const sockaddr* address, socklen_t) {
        return static_cast<MetricsHttpEndpoint*>(self)->Admit(address) ? MHD_YES : MHD_NO;
    }

    bool Admit(const sockaddr* address) {
        const std::optional<Ipv6Address> client = ClientAddress(address);
        if (m_allow.AllowsEveryone() || (client && m_allow.Allows(*client))) {
            return true;
        }
        if (const auto line = m_refused.Refuse(ClientText(client), RefusedClients::Clock::now())) {
            LogWarning(L"%ls", FromUtf8(*line).c_str());
        }
        return false;
    }

    // Runs on the server thread once a request's head has come in (MHD has
    // already answered a malformed one, or one of an unknown version), and
    // again once the request is complete.
    static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char*, std::size_t*,
                                void** request) {
        auto* endpoint = static_cast<MetricsHttpEndpoint*>(self);
        const bool served = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                            std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        const MicrohttpdLibrary& mhd = *endpoint->m_mhd;
        const char* length =
            mhd.lookupConnectionValue(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        const bool hasBody =
            (length != nullptr && std::strcmp(length, "0") != 0) ||
            mhd.lookupConnectionValue(connection, MHD_HEADER_KIND,
                                      MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
        if (*request == nullptr && served && !hasBody) {
            // Answered on the next call, once the request is complete, so
            // that the connection stays open for the next request.
            *request = endpoint;
            return MHD_YES;
        }
        // A request with a body, which nothing here reads, is answered at
        // once; its connection then closes without the body being read.
        if (!served) {
            return mhd.queueResponse(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                                     endpoint->m_methodNotAllowed);
        }
        if (std::strcmp(url, kPath) != 0) {
            return mhd.queueResponse(connection, MHD_HTTP_NOT_FOUND, endpoint->m_notFound);
        }
        return mhd.queueResponse(connection, MHD_HTTP_OK, endpoint->Metrics());
    }

    // The answer to a scrape. Built once per published set and shared by
    // every scrape of it, so that clients that never read their answer hold
    // no copy of their own.
    MHD_Response* Metrics() {
        std::shared_ptr<const MetricFamilies> families;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            families = m_families;
        }
        if (m_served != nullptr && families == m_servedFamilies &&
            m_refused.Total() == m_servedRefused) {
            return m_served;
        }
        std::vector<prometheus::MetricFamily> out;
        if (families) {
            out = ToPrometheusFamilies(*families);
        }
        if (!m_allow.AllowsEveryone()) {
            out.push_back(RefusedFamily(m_refused.Total()));
        }
        std::ostringstream text;
        prometheus::TextSerializer().Serialize(text, out);
        const std::string body = text.str();
        MHD_Response* response = m_mhd->createResponseFromBuffer(
            body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) {
            return nullptr;  // out of memory: this scrape's connection is closed
        }
        m_mhd->addResponseHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat);
        if (m_served != nullptr) {
            m_mhd->destroyResponse(m_served);  // scrapes still sending it keep it alive
        }
        m_served = response;
        m_servedFamilies = std::move(families);
        m_servedRefused = m_refused.Total();
        return m_served;
    }

    static prometheus::MetricFamily RefusedFamily(std::uint64_t refused) {
        prometheus::MetricFamily family;
        family.name = "tallyvane_metrics_refused_connections_total";
        family.help = "Connections to the metrics endpoint from clients not on its allow-list";
        family.type = prometheus::MetricType::Counter;
        family.metric.resize(1);
        family.metric[0].counter.value = static_cast<double>(refused);
        return family;
    }

    // The library's calls; it stays loaded while the endpoint lives.
    const std::unique_ptr<MicrohttpdLibrary> m_mhd;

    // What the meter published: swapped under the mutex, read by a scrape.
    mutable std::mutex m_mutex;
    std::shared_ptr<const MetricFamilies> m_families;

    const ClientAllowList m_allow;
    const std::string m_listeningOn;

    // The server thread's own.
    RefusedClients m_refused;
    std::shared_ptr<const MetricFamilies> m_servedFamilies;
    std::uint64_t m_servedRefused = 0;
    MHD_Response* m_served = nullptr;
    MHD_Response* const m_notFound;
    MHD_Response* const m_methodNotAllowed;

    MHD_Daemon* m_daemon = nullptr;
};

}  // namespace

MetricsEndpointResult OpenMetricsHttpEndpoint(const std::string& listen, const std::string& allow,
                                              const std::function<void()>& beforeServing) {
    MetricsEndpointResult result;
    std::string problem;
    std::optional<ListenAddress> address = ParseListenAddress(listen, problem);
    if (!address) {
        result.problem = FromUtf8("Cannot serve metrics: " + problem);
        return result;
    }
    std::optional<ClientAllowList> clients = ParseClientAllowList(allow, problem);
    if (!clients) {
        result.problem = FromUtf8("Cannot serve metrics: allowed clients: " + problem);
        return result;
    }
    const ListenSocket socket = OpenListenSocket(*address);
    if (socket.fd < 0) {
        result.problem =
            FromUtf8("Cannot serve metrics on " + address->Text() + ": " + socket.error);
        return result;
    }
    address->port = socket.port;
    if (beforeServing) {
        beforeServing();
    }
    auto mhd = std::make_unique<MicrohttpdLibrary>();
    if (std::string why; !mhd->Load(why)) {
        close(socket.fd);
        result.problem = FromUtf8("Cannot serve metrics: the HTTP library does not load: " + why);
        return result;
    }
    auto endpoint =
        std::make_unique<MetricsHttpEndpoint>(std::move(mhd), std::move(*clients), address->Text());
    if (const std::string why = endpoint->Start(socket.fd, address->ipv6); !why.empty()) {
        result.problem = FromUtf8("Cannot serve metrics on " + address->Text() + ": " + why);
        return result;
    }
    result.endpoint = std::move(endpoint);
    return result;
}

}  // namespace tv
