// The metrics endpoint over real loopback sockets: what a scrape reads, what
// bad requests get, scrapes in crowds while the meter publishes, scrapes
// while hostile clients hold connections, and who is let in.
#include "platform/metrics_http/metrics_http_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text.h"
#include "metrics/metrics_exporter.h"
#include "support/client_crowd.h"
#include "support/http_client.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using test::HttpExchange;
using test::HttpGet;

// An open endpoint and the port it actually listens on.
struct OpenEndpoint {
    std::unique_ptr<MetricsEndpoint> endpoint;
    std::uint16_t port = 0;
};

// Port 0 lets the system pick a free port. The port is parsed from after the last ':' of
// ListeningOn, so "[::1]:5000" yields 5000 too. On failure the problem is reported and an empty
// endpoint with port 0 is returned; callers assert on the endpoint.
OpenEndpoint Open(const std::string& listen = "127.0.0.1:0", const std::string& allow = "") {
    MetricsEndpointResult result = OpenMetricsHttpEndpoint(listen, allow);
    EXPECT_NE(result.endpoint, nullptr) << ToUtf8(result.problem);
    OpenEndpoint open;
    if (result.endpoint) {
        const std::string on = result.endpoint->ListeningOn();
        open.port = static_cast<std::uint16_t>(std::atoi(on.c_str() + on.rfind(':') + 1));
        open.endpoint = std::move(result.endpoint);
    }
    return open;
}

// A tick with many executables, some with names that need escaping.
MeterSnapshot BusySnapshot(std::int64_t scale) {
    MeterSnapshot snapshot;
    snapshot.interfaceName = "eth0";
    snapshot.downTotal = 1000 * scale;
    snapshot.upTotal = 300 * scale;
    snapshot.downTotalIpv6 = 400 * scale;
    snapshot.captureState = CaptureState::kCapturing;
    snapshot.processesAccounted = true;
    for (int i = 0; i < 1000; ++i) {
        ProcessInfo info;
        info.strName = L"exe" + std::to_wstring(i);
        info.llRecvBytes = (i + 1) * scale;
        info.llSendBytes = i * scale;
        snapshot.processes.push_back(info);
    }
    for (const wchar_t* odd : {L"quote\"back\\slash", L"new\nline", L"流量"}) {
        ProcessInfo info;
        info.strName = odd;
        info.llRecvBytes = 5000 * scale;
        snapshot.processes.push_back(info);
    }
    return snapshot;
}

// Counts lines that begin with prefix. A last line without a newline is still checked; empty text
// gives 0.
std::size_t CountLines(const std::string& text, const std::string& prefix) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (text.compare(at, prefix.size(), prefix) == 0) {
            ++count;
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

TEST(MetricsEndpointTest, AScrapeReadsTheLastPublishedFamiliesInValidTextFormat) {
    OpenEndpoint open = Open();
    ASSERT_NE(open.endpoint, nullptr);
    MetricsOptions options;
    options.version = "1.4.6";
    MetricsExporter exporter(options);
    // The second publish replaces the first, so the scrape must show the scale-2 values: ipv4 down
    // is 2000 total minus 800 ipv6, which gives 1200, and the quoted name's 5000 × 2 gives 10000.
    open.endpoint->Publish(exporter.Update(BusySnapshot(1)));
    open.endpoint->Publish(exporter.Update(BusySnapshot(2)));

    const test::HttpResponse scrape = HttpGet("127.0.0.1", open.port, "/metrics");
    ASSERT_EQ(scrape.status, 200) << scrape.head;
    const std::string& body = scrape.body;
    EXPECT_NE(body.find("tallyvane_internet_bytes_total{direction=\"down\",family=\"ipv4\","
                        "interface=\"eth0\"} 1200\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("tallyvane_build_info{version=\"1.4.6\"} 1\n"), std::string::npos);
    EXPECT_NE(body.find("tallyvane_capturing 1\n"), std::string::npos);
    // Label values are escaped; names in any script pass as UTF-8.
    EXPECT_NE(body.find("executable=\"quote\\\"back\\\\slash\"} 10000\n"), std::string::npos)
        << body;
    EXPECT_NE(body.find("executable=\"new\\nline\"}"), std::string::npos);
    EXPECT_NE(body.find("executable=\"流量\"}"), std::string::npos);
    // 1003 executables: 20 of their own, the rest and the ownerless, both directions.
    EXPECT_EQ(CountLines(body, "tallyvane_process_bytes_total{"), 2u * (20 + 2));

    // The format check runs only where promtool is found; its absence skips the rest of the test
    // instead of failing it.
    if (test::RunCommand({"sh", "-c", "command -v promtool"}).exitCode != 0) {
        GTEST_SKIP() << "promtool is not installed (scripts/setup installs Debian's prometheus)";
    }
    test::TempDir dir;
    dir.WriteFile("scrape.txt", body);
    // The scrape is fed from a file so promtool checks the exact bytes served.
    const test::ProcessResult check = test::RunCommand(
        {"sh", "-c", "promtool check metrics < '" + dir.File("scrape.txt").string() + "'"});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
}

TEST(MetricsEndpointTest, BadRequestsGetHttpErrorsAndScrapesGoOn) {
    OpenEndpoint open = Open();
    ASSERT_NE(open.endpoint, nullptr);
    MetricsExporter exporter({});
    open.endpoint->Publish(exporter.Update(BusySnapshot(1)));
    // Each bad request is followed by a normal scrape, showing the server still answers after it.
    // Status 0 means the connection closed with no answer at all.
    const struct {
        const char* what;
        std::string request;
        int status;  // 0: the connection is closed without an answer
    } cases[] = {
        {"wrong path", "GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"root path", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"no version", "GET /metrics\r\n\r\n", 400},
        {"no path", "GET\r\n\r\n", 0},
        {"not HTTP at all", "NONSENSE\r\n\r\n", 0},
        {"binary", std::string("\x01\x02\x00\xff\r\n\r\n", 8), 0},
        {"unknown version", "GET /metrics HTTP/9.9\r\n\r\n", 505},
        {"other method", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"other method elsewhere", "DELETE /x HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"endless request line", "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"endless header",
         "GET /metrics HTTP/1.1\r\nHost: x\r\nX: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
        {"body on a GET", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde",
         200},
    };
    // A GET with a body is still answered with 200; its five body bytes do not break the exchange.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HttpExchange("127.0.0.1", open.port, c.request).status, c.status);
        const test::HttpResponse scrape = HttpGet("127.0.0.1", open.port, "/metrics");
        EXPECT_EQ(scrape.status, 200);
        EXPECT_NE(scrape.body.find("tallyvane_capturing 1"), std::string::npos);
    }
}

// Thirty-two clients make ten requests each. Clients 24 to 31 (c / 8 == 3) only half-send, so 24
// clients × 10 = 240 full scrapes are expected. Client c comes from 127.0.0.(1 + c % 8), so every
// address carries four clients, one of them a half-sender.
TEST(MetricsEndpointTest, ManyClientsScrapeWhileTheMeterPublishes) {
    OpenEndpoint open = Open();
    ASSERT_NE(open.endpoint, nullptr);
    MetricsExporter exporter({});
    // Every published set holds one value of a counter; a scrape must show
    // one whole set, never a mix or nothing.
    auto publish = [&](std::uint64_t tick) {
        MeterSnapshot snapshot;
        snapshot.interfaceName = "eth0";
        snapshot.downTotal = tick;
        open.endpoint->Publish(exporter.Update(snapshot));
    };
    // The first set is published before any client starts, so no scrape can find the endpoint
    // empty.
    publish(1);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 32; ++c) {
        // Eight machines of four clients each: one address may hold only so
        // many connections at once.
        const std::string from = "127.0.0." + std::to_string(1 + c % 8);
        clients.emplace_back([&, c, from] {
            for (int i = 0; i < 10; ++i) {
                // Every fourth client half-sends a request and leaves.
                if (c / 8 == 3) {
                    HttpExchange("127.0.0.1", open.port, "GET /metr", 50, from);
                    continue;
                }
                const test::HttpResponse scrape =
                    HttpGet("127.0.0.1", open.port, "/metrics", 10000, from);
                // A scrape counts as whole only if it is a 200 carrying both the traffic family
                // and the build info.
                const bool whole =
                    scrape.status == 200 &&
                    scrape.body.find(
                        "tallyvane_internet_bytes_total{direction=\"down\","
                        "family=\"ipv4\",interface=\"eth0\"} ") != std::string::npos &&
                    scrape.body.find("tallyvane_build_info") != std::string::npos;
                (whole ? answered : bad)++;
            }
        });
    }
    // tick is written only by the meter thread and read by the main thread after meter.join().
    std::uint64_t tick = 1;
    std::thread meter([&] {
        while (!done) {
            publish(++tick);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (std::thread& client : clients) {
        client.join();
    }
    // done is set only after every client has finished, so the meter keeps publishing for the
    // whole crowd.
    done = true;
    meter.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(answered, 24 * 10);
    // More than two means the meter published at least twice while clients ran.
    EXPECT_GT(tick, 2u);
    // The meter's last word is what a scrape now reads.
    EXPECT_NE(HttpGet("127.0.0.1", open.port, "/metrics")
                  .body.find("interface=\"eth0\"} " + std::to_string(tick) + "\n"),
              std::string::npos);
}

TEST(MetricsEndpointTest, WhyAnEndpointCannotOpen) {
    OpenEndpoint first = Open();
    ASSERT_NE(first.endpoint, nullptr);
    // allow defaults to empty, so only the last case passes a client list.
    const struct {
        std::string listen;
        const char* says;
        const char* allow = "";
    } cases[] = {
        {"127.0.0.1:" + std::to_string(first.port), "Address already in use"},
        {"203.0.113.77:9890", "Cannot assign requested address"},  // not this machine's
        {"localhost:9890", "no numeric address"},
        {"127.0.0.1", "no port"},
        {"127.0.0.1:0", "allowed clients: \"lab-pc-01\" is no numeric address", "lab-pc-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen);
        // Each failure must leave no endpoint and a problem text naming the reason.
        const MetricsEndpointResult result = OpenMetricsHttpEndpoint(c.listen, c.allow);
        EXPECT_EQ(result.endpoint, nullptr);
        EXPECT_NE(ToUtf8(result.problem).find(c.says), std::string::npos) << ToUtf8(result.problem);
    }
    // The endpoint that holds the port still answers.
    EXPECT_EQ(HttpGet("127.0.0.1", first.port, "/metrics").status, 200);
}

TEST(MetricsEndpointTest, ListensOnIpv6Loopback) {
    // Brackets mark an IPv6 address, and ListeningOn reports it back in the same form with the
    // real port.
    OpenEndpoint open = Open("[::1]:0");
    ASSERT_NE(open.endpoint, nullptr);
    EXPECT_EQ(open.endpoint->ListeningOn(), "[::1]:" + std::to_string(open.port));
    EXPECT_EQ(HttpGet("::1", open.port, "/metrics").status, 200);
}

// Two hundred connections that send nothing and twenty that send a byte now
// and then, all from one address and opened again as soon as they are
// dropped, must not keep a scrape from another address waiting. (A server
// with a thread per connection made such a scrape wait for tens of seconds.)
TEST(MetricsEndpointTest, AScrapeIsAnsweredWhileACrowdOnAnotherAddressHoldsConnections) {
    OpenEndpoint open = Open();
    ASSERT_NE(open.endpoint, nullptr);
    MetricsExporter exporter({});
    open.endpoint->Publish(exporter.Update(BusySnapshot(1)));
    test::ClientCrowd crowd("127.0.0.1", open.port, {});
    // Waits up to 20 s for the whole crowd to connect before the first scrape.
    ASSERT_TRUE(crowd.WaitUntilConnected(std::chrono::seconds(20)));
    // Let trickles go in and dropped connections come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const test::HttpResponse scrape =
            HttpGet("127.0.0.1", open.port, "/metrics", 5000, "127.0.0.2");
        ASSERT_EQ(scrape.status, 200) << scrape.raw;
        EXPECT_NE(scrape.body.find("tallyvane_capturing 1\n"), std::string::npos);
    }
    // The crowd pressed on: what the server dropped came back.
    EXPECT_GT(crowd.Reopened(), 0u);
}

// The answers to requests sent together on one connection, in order: their
// status and body (a HEAD answer has a length but no body).
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};
// Splits a raw byte stream into answers at each blank line that ends a head. The status is read
// after the first space, so "HTTP/1.1 200 OK" gives 200, and Content-Length gives the body size, 0
// when absent. An answer marked as HEAD takes no body bytes. Splitting stops at the first piece
// that does not begin with "HTTP/", so fewer answers than heads can come back.
std::vector<Answer> Answers(const std::string& raw, const std::vector<bool>& heads) {
    std::vector<Answer> answers;
    std::size_t at = 0;
    for (bool head : heads) {
        const std::size_t end = raw.find("\r\n\r\n", at);
        if (raw.compare(at, 5, "HTTP/") != 0 || end == std::string::npos) {
            break;
        }
        Answer answer;
        answer.head = raw.substr(at, end - at);
        answer.status = std::atoi(answer.head.c_str() + answer.head.find(' ') + 1);
        const std::size_t length = answer.head.find("Content-Length: ");
        const std::size_t size = length == std::string::npos
                                     ? 0
                                     : std::strtoul(answer.head.c_str() + length + 16, nullptr, 10);
        at = end + 4;
        if (!head) {
            answer.body = raw.substr(at, size);
            at += size;
        }
        answers.push_back(answer);
    }
    return answers;
}

TEST(MetricsEndpointTest, PipelinedRequestsGetOneAnswerEachInOrder) {
    OpenEndpoint open = Open();
    ASSERT_NE(open.endpoint, nullptr);
    MetricsExporter exporter({});
    open.endpoint->Publish(exporter.Update(BusySnapshot(1)));
    // All four requests go out at once on one connection. Only the last asks to close, so the
    // server answers all four before ending the stream.
    const test::HttpResponse all = HttpExchange("127.0.0.1", open.port,
                                                "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                                                "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                                                "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                                                "GET /other HTTP/1.1\r\nHost: x\r\n"
                                                "Connection: close\r\n\r\n");
    const std::vector<Answer> answers = Answers(all.raw, {false, true, false, false});
    ASSERT_EQ(answers.size(), 4u) << all.raw.substr(0, 2000);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_NE(answers[0].body.find("tallyvane_capturing 1\n"), std::string::npos);
    EXPECT_NE(answers[0].head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos)
        << answers[0].head;
    EXPECT_EQ(answers[1].status, 200);
    // The HEAD answer must give the same length as the GET body it stands for.
    EXPECT_NE(answers[1].head.find("Content-Length: " + std::to_string(answers[0].body.size())),
              std::string::npos)
        << answers[1].head;
    EXPECT_EQ(answers[2].status, 200);
    EXPECT_EQ(answers[2].body, answers[0].body);
    EXPECT_EQ(answers[3].status, 404);
}

// A client not on the list is turned away at accept: it gets no answer, and
// an allowed client sees the refusals counted.
TEST(MetricsEndpointTest, AnAllowListAnswersOnlyItsClients) {
    OpenEndpoint open = Open("127.0.0.1:0", "127.0.0.2, 127.0.0.4/31, ::1");
    ASSERT_NE(open.endpoint, nullptr);
    MetricsExporter exporter({});
    open.endpoint->Publish(exporter.Update(BusySnapshot(1)));
    const struct {
        const char* from;
        bool answered;
    } clients[] = {
        {"127.0.0.1", false}, {"127.0.0.2", true}, {"127.0.0.3", false},
        {"127.0.0.4", true},  {"127.0.0.5", true}, {"127.0.0.6", false},
    };
    for (const auto& c : clients) {
        SCOPED_TRACE(c.from);
        const test::HttpResponse scrape = HttpGet("127.0.0.1", open.port, "/metrics", 5000, c.from);
        if (c.answered) {
            EXPECT_EQ(scrape.status, 200);
            EXPECT_NE(scrape.body.find("tallyvane_capturing 1\n"), std::string::npos);
        } else {
            // A refused client gets nothing back, not even an error status.
            EXPECT_EQ(scrape.raw, "");
        }
    }
    const test::HttpResponse scrape =
        HttpGet("127.0.0.1", open.port, "/metrics", 5000, "127.0.0.2");
    // The three refusals above are counted, and an allowed client reads the count.
    EXPECT_NE(scrape.body.find("tallyvane_metrics_refused_connections_total 3\n"),
              std::string::npos)
        << scrape.body;
}

}  // namespace
}  // namespace tv
