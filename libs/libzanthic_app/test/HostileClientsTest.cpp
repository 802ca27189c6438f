// Clients that try to take the guarded HTTP servers down (one shaped like the
// web view's, with a page, figures and a picture stream, and the programs'
// MetricsEndpoint), over loopback: heads that never end, heads of hundreds of
// megabytes, connections that idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zanthic/app/GuardedHttpServer.h"
#include "zanthic/app/HttpListen.h"
#include "zanthic/app/MetricsEndpoint.h"
#include "zanthic/testing/RawHttpClient.h"

namespace zanthic {
namespace app {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

using testing::connectLoopback;
using testing::readUntilClosed;

// The resident memory of this process, in bytes.
size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Clients that each send one header line every interval and never end their
// head; when the server closes one, it comes back a little later. Runs on a
// thread of its own until stop().
class SlowHeadClients {
  public:
    SlowHeadClients(std::vector<int> ports, size_t perPort, milliseconds interval)
        : ports_(std::move(ports)), perPort_(perPort), interval_(interval) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowHeadClients() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t connections() const { return connections_; }

  private:
    struct Client {
        int port;
        int fd = -1;
        Clock::time_point next;
        int lines = 0;
    };
    void run() {
        std::vector<Client> clients;
        for (int port : ports_)
            for (size_t i = 0; i < perPort_; ++i) clients.push_back({port, -1, Clock::now(), 0});
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            for (Client& c : clients) {
                if (now < c.next) continue;
                if (c.fd < 0) {
                    c.fd = connectLoopback(c.port);
                    c.lines = 0;
                    ++connections_;
                }
                const std::string line =
                    c.lines == 0 ? std::string("GET / HTTP/1.1\r\n")
                                 : "X-Slow-" + std::to_string(c.lines) + ": still coming\r\n";
                ++c.lines;
                char sink[512];
                const bool closed = recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) == 0;
                if (closed || send(c.fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    c.next = now + milliseconds(100);  // back soon
                } else {
                    c.next = now + interval_;
                }
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        for (Client& c : clients)
            if (c.fd >= 0) ::close(c.fd);
    }

    std::vector<int> ports_;
    size_t perPort_;
    milliseconds interval_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> connections_{0};
    std::thread thread_;
};

// Sends a request line and then header lines until the server stops taking
// them or total bytes are sent; returns what the server answered.
std::string floodHeaders(int port, size_t total) {
    const int fd = connectLoopback(port);
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 2000);
    std::string block;
    for (int i = 0; block.size() < 64 * 1024; ++i)
        block += "X-Fill-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
    const std::string start = "GET /metrics HTTP/1.1\r\nHost: test\r\n";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    for (size_t sent = 0; sent < total && Clock::now() < end;) {
        p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 2000) <= 0 || (p.revents & (POLLHUP | POLLERR))) break;
        const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent += static_cast<size_t>(n);
    }
    const std::string answer = readUntilClosed(fd, milliseconds(2000));
    ::close(fd);
    return answer;
}

// A server shaped like the web view's: a page, figures, and a stream that
// sends a part of 1000 bytes (one '@' each) 20 times a second while its
// connection takes them, on a thread for each of 32 viewers and 8 more.
class PageServer {
  public:
    explicit PageServer(HttpLimits limits = HttpLimits()) {
        limits.handlerThreads = 40;
        limits.writeTimeout = std::chrono::seconds(60);
        server_ = std::make_unique<GuardedHttpServer>(limits);
        server_->set_socket_options([](socket_t sock) {
            setListenSocketOptions(sock);
            const int bytes = 256 * 1024;
            setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        });
        server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>" + std::string(2400, ' ') + "</html>", "text/html");
        });
        server_->Get("/status.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"viewers\":0}", "application/json");
        });
        server_->Get("/stream.mjpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("multipart/x-mixed-replace; boundary=b",
                                             [](size_t, httplib::DataSink& sink) {
                                                 if (!sink.is_writable()) return false;
                                                 std::this_thread::sleep_for(milliseconds(50));
                                                 const std::string part =
                                                     "@" + std::string(999, 'x');
                                                 return sink.write(part.data(), part.size());
                                             });
        });
        ListenAddress at;
        at.host = "127.0.0.1";
        at.port = 0;
        const common::Problem problem = bindHttpServer(*server_, at, port_);
        EXPECT_FALSE(problem) << problem.message();
        EXPECT_GT(port_, 0);
        serving_ = std::thread([this] { server_->serve(); });
    }
    ~PageServer() {
        server_->stop();
        serving_.join();
    }
    int port() const { return port_; }

  private:
    std::unique_ptr<GuardedHttpServer> server_;
    std::thread serving_;
    int port_ = -1;
};

class HostileClientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        page_ = std::make_unique<PageServer>();
        ASSERT_GT(page_->port(), 0);
        ListenAddress at;
        at.port = 0;
        const common::Problem problem = metrics_.start(at);
        ASSERT_FALSE(problem) << problem.message();
    }
    void TearDown() override {
        page_.reset();
        metrics_.stop();
    }

    std::unique_ptr<PageServer> page_;
    MetricsEndpoint metrics_{"camera_host"};
};

TEST_F(HostileClientsTest, slowHeadsDoNotHoldUpThePageTheFiguresOrTheMetrics) {
    // 200 at each server, each sending one header line every 500 ms: beyond
    // the page server's handler threads (40), and the metrics' waiting room (64).
    SlowHeadClients slow({page_->port(), metrics_.port()}, 200, milliseconds(500));
    // A viewer that counts the stream's parts (20 a second).
    std::atomic<bool> watching{true};
    std::atomic<uint64_t> parts{0};
    std::thread viewer([&] {
        httplib::Client client("127.0.0.1", page_->port());
        client.Get("/stream.mjpg", [&](const char* data, size_t size) {
            parts += std::count(data, data + size, '@');
            return watching.load();
        });
    });
    // The viewer ends at its next part.
    struct Join {
        std::atomic<bool>& watching;
        std::thread& viewer;
        ~Join() {
            watching = false;
            viewer.join();
        }
    } join{watching, viewer};
    std::this_thread::sleep_for(milliseconds(1000));
    const uint64_t partsBefore = parts;
    const Clock::time_point watched = Clock::now();
    milliseconds slowest{0};
    struct Target {
        int port;
        const char* path;
    };
    const Target targets[] = {
        {page_->port(), "/"}, {page_->port(), "/status.json"}, {metrics_.port(), "/metrics"}};
    // Past the header time-out (5 s), so that the slow ones are cut and come back.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(7);
    int rounds = 0;
    while (Clock::now() < end) {
        for (const Target& target : targets) {
            SCOPED_TRACE(target.path);
            httplib::Client client("127.0.0.1", target.port);
            client.set_connection_timeout(std::chrono::seconds(2));
            client.set_read_timeout(std::chrono::seconds(2));
            const Clock::time_point asked = Clock::now();
            const auto reply = client.Get(target.path);
            const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
            ASSERT_TRUE(reply) << "after " << took.count() << " ms";
            EXPECT_EQ(reply->status, 200);
            EXPECT_LT(took.count(), 1000);
            slowest = std::max(slowest, took);
        }
        ++rounds;
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_GT(rounds, 10);
    const double seconds = std::chrono::duration<double>(Clock::now() - watched).count();
    const double perSecond = static_cast<double>(parts - partsBefore) / seconds;
    std::cout << "slowest answer " << slowest.count() << " ms in " << rounds
              << " rounds; the stream kept " << perSecond << " pictures/s of 20" << std::endl;
    EXPECT_GT(perSecond, 15.0) << "the stream keeps its rate";
    slow.stop();
    EXPECT_GT(slow.connections(), 400u) << "the slow clients were cut and came back";
}

TEST_F(HostileClientsTest, clientsThatNeverReadTheirAnswersDoNotHoldUpThePage) {
    // More than the handler threads (40), each asking for the page 300 times
    // at once and reading nothing, with a small window.
    std::string requests;
    for (int i = 0; i < 300; ++i) requests += "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
    std::vector<int> stalled;
    for (int i = 0; i < 60; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(page_->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            send(fd, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        stalled.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(1000));
    for (const char* path : {"/", "/status.json"}) {
        SCOPED_TRACE(path);
        httplib::Client client("127.0.0.1", page_->port());
        client.set_read_timeout(std::chrono::seconds(3));
        const Clock::time_point asked = Clock::now();
        const auto reply = client.Get(path);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
        EXPECT_TRUE(reply && reply->status == 200) << "after " << took.count() << " ms";
        EXPECT_LT(took.count(), 1000);
    }
    for (int fd : stalled) ::close(fd);
}

TEST_F(HostileClientsTest, aHugeHeadGets431AndMemoryStaysBounded) {
    struct Case {
        const char* name;
        int port;
    };
    const Case cases[] = {{"web", page_->port()}, {"metrics", metrics_.port()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = residentBytes();
        const std::string answer = floodHeaders(c.port, 242u * 1024 * 1024);
        const size_t after = residentBytes();
        EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 200);
        std::cout << c.name << ": memory grew " << (after - before) / 1024 << " KiB" << std::endl;
        EXPECT_LE(after, before + 10u * 1024 * 1024);
        httplib::Client client("127.0.0.1", c.port);
        const auto next = client.Get("/");
        ASSERT_TRUE(next) << "still serving";
    }
}

// Clients that each send one head and hold their connection; when the server
// closes one, it connects again at once and sends the head again. Runs on a
// thread of its own until stop() or its end.
class HoldingClients {
  public:
    HoldingClients(int port, size_t count, std::string head)
        : port_(port), count_(count), head_(std::move(head)) {
        thread_ = std::thread([this] { run(); });
    }
    ~HoldingClients() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t connections() const { return connections_; }
    // The first bytes of the first answer one of them got.
    std::string firstAnswer() {
        stop();
        return firstAnswer_;
    }

  private:
    void run() {
        std::vector<pollfd> polled(count_);
        std::vector<bool> sent(count_, false);
        for (size_t i = 0; i < count_; ++i) polled[i] = {connectLoopback(port_), POLLOUT, 0};
        const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
        while (!stop_ && Clock::now() < end) {
            if (poll(polled.data(), polled.size(), 50) <= 0) continue;
            for (size_t i = 0; i < count_; ++i) {
                pollfd& p = polled[i];
                if (p.revents == 0) continue;
                char answer[256];
                const ssize_t n =
                    (p.revents & POLLIN) ? recv(p.fd, answer, sizeof answer, MSG_DONTWAIT) : -1;
                if (n > 0 && firstAnswer_.empty()) firstAnswer_.assign(answer, static_cast<size_t>(n));
                if (!sent[i] && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP))) {
                    send(p.fd, head_.data(), head_.size(), MSG_NOSIGNAL);
                    sent[i] = true;
                    ++connections_;
                    p.events = POLLIN;
                    continue;
                }
                if (n > 0) continue;  // the answer; the close comes next
                ::close(p.fd);
                p = {connectLoopback(port_), POLLOUT, 0};
                sent[i] = false;
            }
        }
        for (pollfd& p : polled) ::close(p.fd);
    }

    int port_;
    size_t count_;
    std::string head_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> connections_{0};
    std::string firstAnswer_;
    std::thread thread_;
};

// A request whose head comes in two parts a second apart, from the loopback
// address from; the start of the answer.
std::string slowRequest(int port, const char* from, const char* path) {
    const int fd = connectLoopback(port, from);
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 2000);
    const std::string first = std::string("GET ") + path + " HTTP/1.1\r\nHost: t\r\n";
    const std::string rest = "Connection: close\r\n\r\n";
    send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(milliseconds(1000));
    send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    const std::string answer = readUntilClosed(fd, milliseconds(3000));
    ::close(fd);
    return answer.substr(0, 40);
}

TEST_F(HostileClientsTest, requestsAnnouncingABodyThatNeverComesAreAnsweredAtOnce) {
    // Bodiless POSTs (8 at the metrics' 2 handler threads, 60 at the page
    // server's 40) and GETs that announce a body; each is answered
    // and closed at once, and comes back.
    struct Case {
        const char* name;
        int port;
        size_t clients;
        const char* head;
        const char* answerStarts;
        const char* path;  // of the real requests meanwhile
    };
    const Case cases[] = {
        {"metricsPost", metrics_.port(), 8,
         "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 8000\r\n\r\n",
         "HTTP/1.1 405 ", "/metrics"},
        {"webPost", page_->port(), 60,
         "POST /status.json HTTP/1.1\r\nHost: t\r\nContent-Length: 8000\r\n\r\n",
         "HTTP/1.1 405 ", "/status.json"},
        {"webGetWithABody", page_->port(), 60,
         "GET /status.json HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n",
         "HTTP/1.1 413 ", "/status.json"},
        {"metricsChunked", metrics_.port(), 8,
         "POST /metrics HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 405 ", "/metrics"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingClients holding(c.port, c.clients, c.head);
        std::this_thread::sleep_for(milliseconds(300));
        milliseconds slowest{0};
        int answered = 0;
        for (int i = 0; i < 8; ++i) {
            httplib::Client client("127.0.0.1", c.port);
            client.set_read_timeout(std::chrono::seconds(3));
            const Clock::time_point asked = Clock::now();
            const auto reply = client.Get(c.path);
            const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
            EXPECT_TRUE(reply && reply->status == 200) << "after " << took.count() << " ms";
            EXPECT_LT(took.count(), 1000);
            answered += reply && reply->status == 200 ? 1 : 0;
            slowest = std::max(slowest, took);
            std::this_thread::sleep_for(milliseconds(100));
        }
        std::cout << c.name << ": " << answered << " of 8 real requests answered, the slowest in "
                  << slowest.count() << " ms" << std::endl;
        EXPECT_GT(holding.connections(), 2 * c.clients) << "answered and closed, they came back";
        EXPECT_EQ(holding.firstAnswer().rfind(c.answerStarts, 0), 0u) << holding.firstAnswer();
    }
}

TEST_F(HostileClientsTest, churningHeadsFromOneAddressDoNotKeepAnotherOut) {
    // 300 connections at the page server and 80 at the metrics from
    // 127.0.0.1, each with an unfinished head, back as soon as closed; a
    // slow client from 127.0.0.2 is served every time.
    const std::string unfinished = "GET / HTTP/1.1\r\nHost: t\r\n";
    HoldingClients web(page_->port(), 300, unfinished);
    HoldingClients metrics(metrics_.port(), 80, unfinished);
    std::this_thread::sleep_for(milliseconds(500));
    int webServed = 0, metricsServed = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string webAnswer, metricsAnswer;
        std::thread other([&] { metricsAnswer = slowRequest(metrics_.port(), "127.0.0.2", "/metrics"); });
        webAnswer = slowRequest(page_->port(), "127.0.0.2", "/status.json");
        other.join();
        EXPECT_EQ(webAnswer.rfind("HTTP/1.1 200 ", 0), 0u) << webAnswer;
        EXPECT_EQ(metricsAnswer.rfind("HTTP/1.1 200 ", 0), 0u) << metricsAnswer;
        webServed += webAnswer.rfind("HTTP/1.1 200 ", 0) == 0 ? 1 : 0;
        metricsServed += metricsAnswer.rfind("HTTP/1.1 200 ", 0) == 0 ? 1 : 0;
    }
    web.stop();
    metrics.stop();
    std::cout << "churn: " << web.connections() << " connections at the page server, "
              << metrics.connections() << " at the metrics; the slow client from 127.0.0.2 "
              << "served " << webServed << " of 3 by the page server, " << metricsServed
              << " of 3 by the metrics" << std::endl;
    EXPECT_GT(web.connections(), 1000u) << "the churn churned";
}

// What the server does with a connection that stops sending, by where it stops.
TEST(GuardedHttpServer, aHeadThatStallsGets408AndAnIdleConnectionIsClosed) {
    HttpLimits limits;
    limits.headerTimeout = milliseconds(300);
    limits.idleTimeout = milliseconds(300);
    PageServer server(limits);
    ASSERT_GT(server.port(), 0);
    struct Case {
        const char* name;
        const char* sent;
        const char* answerStarts;  // the last answer before the close
    };
    const Case cases[] = {
        {"nothing", "", "HTTP/1.1 408 "},
        {"halfAHead", "GET / HTTP/1.1\r\nHost: t\r\n", "HTTP/1.1 408 "},
        {"aRequestThenIdle", "GET /status.json HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 200 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectLoopback(server.port());
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 2000);
        send(fd, c.sent, std::strlen(c.sent), MSG_NOSIGNAL);
        const Clock::time_point start = Clock::now();
        const std::string answer = readUntilClosed(fd, milliseconds(3000));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_EQ(answer.rfind(c.answerStarts, 0), 0u) << answer;
        EXPECT_GE(took.count(), 250);
        EXPECT_LT(took.count(), 2000) << "closed by the server, not by the wait here";
        ::close(fd);
    }
}

}  // namespace
}  // namespace app
}  // namespace zanthic
