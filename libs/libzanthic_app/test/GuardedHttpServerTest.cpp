// The guard's own rules, with small limits over loopback: which request
// bodies are read (by the waiting thread, before a handler) and which are
// answered unread, and how the waiting room is shared between addresses.
#include "zanthic/app/GuardedHttpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zanthic/app/HttpListen.h"
#include "zanthic/testing/RawHttpClient.h"

namespace zanthic {
namespace app {
namespace {

using std::chrono::milliseconds;

using testing::readUntilClosed;

int connectFrom(const char* from, int port) {
    return testing::connectLoopback(port, from, true);
}

void sendText(int fd, const std::string& text) {
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// The server closed fd, or does so within wait.
bool closedByServer(int fd, milliseconds wait = milliseconds(0)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

class Guarded : public ::testing::Test {
  protected:
    void start(HttpLimits limits) {
        server_ = std::make_unique<GuardedHttpServer>(limits);
        server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("page", "text/plain");
        });
        server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("got " + req.body, "text/plain");
        });
        ListenAddress at;
        at.port = 0;
        const common::Problem problem = bindHttpServer(*server_, at, port_);
        ASSERT_FALSE(problem) << problem.message();
        ASSERT_GT(port_, 0);
        serving_ = std::thread([this] { server_->serve(); });
    }
    void TearDown() override {
        if (!server_) return;
        server_->stop();
        serving_.join();
    }

    std::unique_ptr<GuardedHttpServer> server_;
    std::thread serving_;
    int port_ = -1;
};

TEST_F(Guarded, readsBodiesItsRoutesTakeAndAnswersTheOthersUnread) {
    HttpLimits limits;
    limits.maxBodyBytes = 64;
    limits.handlerThreads = 1;
    limits.headerTimeout = milliseconds(1500);
    start(limits);
    struct Case {
        const char* name;
        std::string head;
        std::string body;  // sent 300 ms after the head
        const char* answerStarts;
        const char* answerHas;
    };
    const std::string echo = "POST /echo HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
    const Case cases[] = {
        {"aBodyThatComesLate", echo + "Content-Length: 5\r\n\r\n", "hello", "HTTP/1.1 200 ",
         "got hello"},
        {"aBodyBeyondTheLimit", echo + "Content-Length: 65\r\n\r\n", "", "HTTP/1.1 413 ",
         "too large"},
        {"aBodyWithoutALength", echo + "Transfer-Encoding: chunked\r\n\r\n", "", "HTTP/1.1 411 ",
         ""},
        {"twoLengths", echo + "Content-Length: 5\r\ncontent-length: 6\r\n\r\n", "",
         "HTTP/1.1 400 ", ""},
        {"aLengthThatIsNot", echo + "Content-Length: -5\r\n\r\n", "", "HTTP/1.1 400 ", ""},
        {"aMethodThatTakesNone",
         "PUT / HTTP/1.1\r\nHost: t\r\nContent-Length: 8000\r\n\r\n", "",
         "HTTP/1.1 405 ", "Allow: GET, HEAD, POST"},
        {"aGetWithABody", "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\n", "",
         "HTTP/1.1 413 ", "takes no body"},
        {"aGetWithoutOne", "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nConnection: "
                           "close\r\n\r\n", "", "HTTP/1.1 200 ", "page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectFrom("127.0.0.1", port_);
        sendText(fd, c.head);
        const auto start = std::chrono::steady_clock::now();
        if (!c.body.empty()) {
            // The one handler thread answers a plain request meanwhile: the
            // late body waits with the waiting thread, not with it.
            std::this_thread::sleep_for(milliseconds(150));
            const int other = connectFrom("127.0.0.1", port_);
            sendText(other, "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(readUntilClosed(other, milliseconds(1000)).rfind("HTTP/1.1 200 ", 0), 0u);
            ::close(other);
            std::this_thread::sleep_for(milliseconds(150));
            sendText(fd, c.body);
        }
        const std::string answer = readUntilClosed(fd, milliseconds(2000));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer.rfind(c.answerStarts, 0), 0u) << answer;
        EXPECT_NE(answer.find(c.answerHas), std::string::npos) << answer;
        EXPECT_LT(took, milliseconds(1200)) << "answered, not timed out";
        ::close(fd);
    }
}

TEST_F(Guarded, anAddressOverItsShareMakesRoomFromItsOwnConnections) {
    HttpLimits limits;
    limits.maxWaiting = 5;
    limits.maxWaitingPerAddress = 3;
    start(limits);
    // Two from 127.0.0.2 wait with unfinished heads; then 127.0.0.1 opens
    // twenty. It keeps its newest three; 127.0.0.2 keeps both.
    auto waitAMoment = [] { std::this_thread::sleep_for(milliseconds(30)); };
    std::vector<int> others = {connectFrom("127.0.0.2", port_), connectFrom("127.0.0.2", port_)};
    for (int fd : others) sendText(fd, "GET / HTTP/1.1\r\n");
    waitAMoment();
    std::vector<int> churn;
    for (int i = 0; i < 20; ++i) {
        churn.push_back(connectFrom("127.0.0.1", port_));
        sendText(churn.back(), "GET / HTTP/1.1\r\n");
        waitAMoment();
    }
    // The room (5) is full when a third address comes: the one who goes is
    // the oldest of 127.0.0.1, which holds most.
    const int third = connectFrom("127.0.0.3", port_);
    sendText(third, "GET / HTTP/1.1\r\n");
    waitAMoment();
    for (size_t i = 0; i + 2 < churn.size(); ++i)
        EXPECT_TRUE(closedByServer(churn[i], milliseconds(2000))) << i;
    for (size_t i = churn.size() - 2; i < churn.size(); ++i)
        EXPECT_FALSE(closedByServer(churn[i])) << i;
    others.push_back(third);
    for (int fd : others) {
        EXPECT_FALSE(closedByServer(fd));
        sendText(fd, "Host: t\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(readUntilClosed(fd, milliseconds(1000)).rfind("HTTP/1.1 200 ", 0), 0u);
        ::close(fd);
    }
    for (int fd : churn) ::close(fd);
}

TEST_F(Guarded, aClientThatStopsSendingAfterItsRequestStillGetsTheAnswer) {
    // As from `printf 'GET ...' | nc -N`: the request, then a half-close. A
    // peer that sends no more has not gone: it is answered, kept alive or not.
    start(HttpLimits());
    for (const char* connection : {"close", "keep-alive"}) {
        SCOPED_TRACE(connection);
        const int fd = connectFrom("127.0.0.1", port_);
        sendText(fd, std::string("GET / HTTP/1.1\r\nHost: t\r\nConnection: ") + connection +
                         "\r\n\r\n");
        shutdown(fd, SHUT_WR);
        const std::string answer = readUntilClosed(fd, milliseconds(2000));
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("page"), std::string::npos) << answer;
        ::close(fd);
    }
}

}  // namespace
}  // namespace app
}  // namespace zanthic
