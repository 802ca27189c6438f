// The HTTP side against real sockets: the page, the figures, the token on
// every path, and the stream's promises (newest frame to a slow viewer, a
// viewer that leaves frees its place).
#include "WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zanthic {
namespace web {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A frame whose bytes say its number, padded to size.
EncodedFrame numberedFrame(int n, size_t size) {
    // The mark is 16 characters for any number of up to six digits, such as "<<frame 000042>>" for
    // 42, so it fits the array with its ending zero.
    char mark[32];
    std::snprintf(mark, sizeof mark, "<<frame %06d>>", n);
    EncodedFrame frame;
    frame.jpeg = mark;
    // resize cuts as well as pads: a size under 16 would cut into the mark, and readUntil() and
    // frames() could no longer recognise the frame. The tests pass 100 or more.
    frame.jpeg.resize(size, 'x');
    return frame;
}

// A viewer on a plain socket, which reads only when told to.
class RawViewer {
  public:
    // A small window by default, so that a stall shows quickly.
    RawViewer(int port, const std::string& target, int receiveBuffer = 16 * 1024) {
        // The receive buffer is set before connect because TCP settles the window it can offer
        // while connecting. Set later, it might not hold the server back as the stalling tests
        // need.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int small = receiveBuffer;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n";
        // connected_ ends up true only when the whole request went out in one send. A partly sent
        // request counts as no connection, so a test stops there instead of waiting for a reply.
        if (connected_)
            connected_ = send(fd_, request.data(), request.size(), 0) ==
                         static_cast<ssize_t>(request.size());
    }
    ~RawViewer() { leave(); }
    void leave() {
        if (fd_ >= 0) ::close(fd_);
        // The -1 marks the socket as closed, so the destructor running after an explicit leave()
        // does not close the same number twice, which by then could belong to another socket.
        fd_ = -1;
    }
    bool connected() const { return connected_; }

    // Reads until received() contains text or the time is up.
    bool readUntil(const std::string& text, milliseconds timeout) {
        // One deadline covers all the reads, so data that trickles in cannot stretch the wait
        // beyond timeout.
        const Clock::time_point end = Clock::now() + timeout;
        // The search covers everything received so far, not just the latest piece, so a text split
        // over two reads is found, and one that came earlier returns true without reading. False
        // means the time ran out, the server closed the stream or the socket failed.
        while (received_.find(text) == std::string::npos) {
            if (!readSome(end)) return false;
        }
        return true;
    }
    // Reads what comes for a while.
    void readFor(milliseconds time) {
        const Clock::time_point end = Clock::now() + time;
        // Ends early when the server closes the connection or the socket fails, as readSome()
        // returns false then too.
        while (readSome(end)) {
        }
    }
    const std::string& received() const { return received_; }

    // Reads at about bytesPerSecond for a while, calling seen with the
    // number of each part whose header has come.
    void readAtRate(size_t bytesPerSecond, milliseconds time,
                    const std::function<void(uint64_t)>& seen) {
        static const std::string mark = "X-Picture-Number: ";
        constexpr int kTicksPerSecond = 50;
        // The rate comes from taking at most a fiftieth of it every 20 ms: 100 * 1024 bytes a
        // second gives 2048 bytes a tick. What a tick could not read is not made up later, so the
        // true rate is at or below the one asked for.
        const Clock::time_point end = Clock::now() + time;
        size_t scanned = 0;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(milliseconds(1000 / kTicksPerSecond));
            std::string buffer(bytesPerSecond / kTicksPerSecond, '\0');
            // Reading without waiting keeps the ticks even: with nothing to read, recv fails at
            // once and the loop goes on to the next tick until the time is up.
            const ssize_t n = recv(fd_, &buffer[0], buffer.size(), MSG_DONTWAIT);
            if (n > 0) received_.append(buffer, 0, static_cast<size_t>(n));
            // A number is taken only once the line end after it has come, since a read may stop in
            // the middle of the digits. Until then scanned stays where it was, and the next tick
            // finds the same header again.
            for (size_t at = received_.find(mark, scanned);
                 at != std::string::npos && received_.find("\r\n", at) != std::string::npos;
                 at = received_.find(mark, scanned)) {
                seen(std::strtoull(received_.c_str() + at + mark.size(), nullptr, 10));
                // Moving past the mark makes sure that a header is reported once, however many
                // ticks follow.
                scanned = at + mark.size();
            }
        }
    }

    // The frame numbers received, in order.
    std::vector<int> frames() const {
        static const std::string mark = "<<frame ";
        std::vector<int> numbers;
        // A frame is listed as soon as its mark has come, even if the rest of its bytes never
        // does. atoi stops at the ">>", so "<<frame 000300>>" gives 300.
        for (size_t at = received_.find(mark); at != std::string::npos;
             at = received_.find(mark, at + 1))
            numbers.push_back(std::atoi(received_.c_str() + at + mark.size()));
        return numbers;
    }

  private:
    bool readSome(Clock::time_point end) {
        // Whole milliseconds are rounded down, so less than one left counts as time up. This also
        // keeps a negative timeout, which would make poll wait without end, from reaching it.
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // Zero means that the server closed its side and a negative value is an error; neither
        // brings more data, so the reading loops stop.
        if (n <= 0) return false;
        received_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

// Runs a real server on its own thread for each test. A test calls serve() once, publishes
// pictures through slot_ and talks to the server over loopback; TearDown ends the thread even when
// the test stopped early on a failed ASSERT.
class WebServerTest : public ::testing::Test {
  protected:
    void serve(WebServerConfig config) {
        config.listen.host = "127.0.0.1";
        // Port 0 lets the system choose a free port, so that test runs side by side do not
        // collide. The tests ask server_->port() for the number chosen.
        config.listen.port = 0;
        server_ = std::make_unique<WebServer>(config, slot_, [] {
            StatusFigures figures;
            figures.frames = 42;
            figures.faces = 3;
            figures.brokerConnected = true;
            return figures;
        });
        // Binding happens here rather than on the thread, so that the port is known before a test
        // connects. A failed ASSERT returns only from this helper and leaves serving_ unstarted,
        // which TearDown allows for with joinable().
        const zanthic::common::Problem problem = server_->bind();
        ASSERT_FALSE(problem) << problem.message();
        serving_ = std::thread([this] { server_->serve(); });
    }
    // The slot is closed and the server told to stop before the join, which waits for serve() to
    // return. Without the join, destroying a running std::thread would end the whole test program.
    void TearDown() override {
        slot_.close();
        if (server_) server_->stop();
        if (serving_.joinable()) serving_.join();
    }
    httplib::Client client() const { return httplib::Client("127.0.0.1", server_->port()); }
    // Polls for up to about 2 seconds (200 times 10 ms), because the server's own threads change
    // the count some time after a viewer comes or goes.
    bool waitForViewers(uint64_t count) const {
        for (int i = 0; i < 200 && server_->viewers() != count; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        return server_->viewers() == count;
    }

    // Declared before server_, which works on this slot, and therefore destroyed after it.
    LatestFrame slot_;
    std::unique_ptr<WebServer> server_;
    std::thread serving_;
};

TEST_F(WebServerTest, servesThePageAndTheFiguresOnLoopbackWithoutToken) {
    serve({});
    auto page = client().Get("/");
    // The result is false when no reply came at all, so it is checked before anything is read
    // through it.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("stream.mjpg"), std::string::npos);
    EXPECT_NE(page->body.find("status.json"), std::string::npos);
    auto status = client().Get("/status.json");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(status->body.find("\"frames\":42"), std::string::npos) << status->body;
    EXPECT_NE(status->body.find("\"faces\":3"), std::string::npos) << status->body;
    // The callback given in serve() sets no viewer count, and requests for the page and the
    // figures must not count as viewers.
    EXPECT_NE(status->body.find("\"viewers\":0"), std::string::npos) << status->body;
    auto missing = client().Get("/nothing-here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(WebServerTest, withATokenEveryPathIs401WithoutItAndServedWithIt) {
    WebServerConfig config;
    config.token = AccessToken("tok-123");
    serve(config);
    // With a picture ready, the stream has something to send, so its 401 below can come only from
    // the token. The viewer at the end needs this picture too.
    slot_.publish(numberedFrame(1, 100));
    // Among the paths are a token one character short, an empty one and a page that does not
    // exist. That page must give 401 and not 404, so that a caller without the token does not
    // learn which paths exist.
    for (const char* path : {"/", "/status.json", "/stream.mjpg", "/nothing-here", "/?token=tok-12",
                             "/status.json?token=", "/index.html"}) {
        SCOPED_TRACE(path);
        auto reply = client().Get(path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        EXPECT_NE(reply->body.find("access token"), std::string::npos);
        EXPECT_EQ(reply->body.find("tok-123"), std::string::npos);
        EXPECT_EQ(reply->get_header_value("WWW-Authenticate"), "Bearer realm=\"display_web\"");
    }
    auto byHeader = client().Get("/", {{"Authorization", "Bearer tok-123"}});
    ASSERT_TRUE(byHeader);
    EXPECT_EQ(byHeader->status, 200);
    EXPECT_NE(byHeader->body.find("<img"), std::string::npos);
    auto byParameter = client().Get("/status.json?token=tok-123");
    ASSERT_TRUE(byParameter);
    EXPECT_EQ(byParameter->status, 200);
    // The stream does not end by itself, so it is read with a RawViewer, which stops at the text
    // it looks for, and not with client().Get, which waits for the whole body.
    RawViewer viewer(server_->port(), "/stream.mjpg?token=tok-123");
    ASSERT_TRUE(viewer.connected());
    EXPECT_TRUE(viewer.readUntil("<<frame 000001>>", milliseconds(5000))) << viewer.received();
    EXPECT_NE(viewer.received().find("multipart/x-mixed-replace"), std::string::npos);
}

TEST_F(WebServerTest, aViewerThatStallsGetsTheNewestFrameAndNoBacklog) {
    WebServerConfig config;
    // The send buffer is well below one 200 KB frame, so the server gets stuck inside a frame soon
    // after the viewer stops reading.
    config.sendBufferBytes = 64 * 1024;
    serve(config);
    constexpr size_t kFrameBytes = 200 * 1024;
    slot_.publish(numberedFrame(1, kFrameBytes));
    RawViewer slow(server_->port(), "/stream.mjpg");
    // The mark stands at the start of the frame, so the viewer stops here with most of frame 1
    // still unread.
    ASSERT_TRUE(slow.readUntil("<<frame 000001>>", milliseconds(5000)));
    // The viewer stops reading while 300 frames come; the sockets' buffers
    // fill and the server waits on it, holding no frame but the one it is
    // writing.
    for (int n = 2; n <= 300; ++n) {
        slot_.publish(numberedFrame(n, kFrameBytes));
        std::this_thread::sleep_for(milliseconds(5));
    }
    slow.readFor(milliseconds(1500));
    const std::vector<int> frames = slow.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 300) << "the newest frame comes once the viewer reads again";
    // A few frames may already have been on their way when the viewer stalled, hence the small
    // allowance. A server that queued them would send far more of the 300.
    EXPECT_LE(frames.size(), 6u) << "frames between were skipped, not queued";
}

TEST_F(WebServerTest, aViewerThatLeavesFreesItsPlace) {
    WebServerConfig config;
    config.maxViewers = 1;
    serve(config);
    slot_.publish(numberedFrame(1, 1000));
    auto first = std::make_unique<RawViewer>(server_->port(), "/stream.mjpg");
    ASSERT_TRUE(first->readUntil("<<frame 000001>>", milliseconds(5000)));
    EXPECT_EQ(server_->viewers(), 1u);
    // The only place is taken, so a second viewer gets a complete 503 reply, which the ordinary
    // client can read to its end.
    auto refused = client().Get("/stream.mjpg");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    first->leave();
    // The next frame's write finds the viewer gone and ends its stream.
    slot_.publish(numberedFrame(2, 1000));
    slot_.publish(numberedFrame(3, 1000));
    // The place is freed on the server's side some time after the close, so the second viewer
    // connects only once the count is back to 0; sooner, it could be refused.
    ASSERT_TRUE(waitForViewers(0));
    RawViewer second(server_->port(), "/stream.mjpg");
    // Frame 3 was published before this viewer came, so it also shows that a new viewer starts
    // with the latest frame and need not wait for another.
    EXPECT_TRUE(second.readUntil("<<frame 000003>>", milliseconds(5000))) << second.received();
}

TEST_F(WebServerTest, aViewerThatLeavesFreesItsPlaceWhileNoPictureComes) {
    WebServerConfig config;
    config.maxViewers = 1;
    serve(config);  // and no camera: no picture is ever published
    auto first = std::make_unique<RawViewer>(server_->port(), "/stream.mjpg");
    // Only the response header can come here, as there is no picture; it shows that the stream has
    // been accepted.
    ASSERT_TRUE(first->readUntil("multipart/x-mixed-replace", milliseconds(5000)));
    ASSERT_TRUE(waitForViewers(1));
    first->leave();
    const Clock::time_point left = Clock::now();
    ASSERT_TRUE(waitForViewers(0)) << "the place is still held";
    // waitForViewers() would allow about 2 seconds, so the tighter limit of one second is checked
    // separately.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - left).count(), 1000);
    RawViewer second(server_->port(), "/stream.mjpg");
    EXPECT_TRUE(second.readUntil("multipart/x-mixed-replace", milliseconds(5000)))
        << second.received();
    EXPECT_TRUE(waitForViewers(1));
}

TEST_F(WebServerTest, aSlowViewerGetsThePictureBeingSentThenTheNewest) {
    serve({});  // the default --viewer-buffer
    // Atomic because the camera thread reads it while the test thread clears it.
    std::atomic<bool> publishing{true};
    std::thread camera([&] {
        // 40 KB pictures at 5/s: twice what the viewer reads.
        for (int n = 1; publishing; ++n) {
            slot_.publish(numberedFrame(n, 40 * 1024));
            std::this_thread::sleep_for(milliseconds(200));
        }
    });
    RawViewer slow(server_->port(), "/stream.mjpg", 4 * 1024);
    uint64_t parts = 0;
    uint64_t mostBehind = 0;
    // The callback runs on this thread from within readAtRate(), so parts and mostBehind need no
    // lock. At 100 KB/s, 6 seconds bring about 600 KB, or some 15 pictures of 40 KB, which leaves
    // room above the 8 asked for below.
    slow.readAtRate(100 * 1024, milliseconds(6000), [&](uint64_t number) {
        ++parts;
        // The first parts may have been chosen before the buffers filled.
        if (parts <= 3) return;
        const uint64_t newest = slot_.newest()->number;
        // The numbers are unsigned, so the difference is taken only when newest is the larger;
        // otherwise it would wrap to a huge value. Part 7 arriving while the slot holds 9 counts
        // as 2 behind.
        mostBehind = std::max(mostBehind, newest > number ? newest - number : 0);
    });
    // Cleared before the join, as the camera's loop has no other end.
    publishing = false;
    camera.join();
    EXPECT_GT(parts, 8u);
    EXPECT_LE(mostBehind, 2u) << "pictures newer than the one arriving";
}

}  // namespace
}  // namespace web
}  // namespace zanthic
