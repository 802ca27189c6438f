#pragma once
// The pipeline's pictures for the web: takes the images of the image topic
// and the face-region lists of the face topic, pairs them by frame identity
// as the display service does (the same PairingIntake), draws the same white
// circles (drawFaces), JPEG-encodes the newest pair once and puts it in the
// LatestFrame slot that every viewer reads. Each call takes everything that
// has arrived, on the broker too, as the display does. Once the list of the
// newest image has not come within unpairedAfterMs, that image goes out
// without circles, so the picture stays live while detection lags or has
// stopped; circles are still drawn only on their own frame.
//
// Threads: _initialize on the controlling thread; threadSafeWorker and close
// on the worker thread only. The counters may be read from any thread.
//
// Exception boundary: threadSafeWorker turns broker errors into one line
// "unknown messaging error: ..." and a pause (reportBrokerErrors), OpenCV
// errors of the drawing and encoding into a logged error. Anything else
// reaches the service base's run loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "LatestFrame.h"
#include "RecentRate.h"
#include "qpid/messaging/Message.h"
#include "zanthic/AQService.h"
#include "zanthic/AQStream.h"
#include "zanthic/BrokerErrorReport.h"
#include "zanthic/tools/Subscriptions.h"
#include "zanthic/vision/ImageDisplayConfig.h"
#include "zanthic/vision/PairingIntake.h"
#include "zanthic/vision/imageUtils.h"

struct WebFeedConfig {
    std::string brokerAddress;
    std::string connectionOptions;
    std::string imageAddress;
    std::string regionsAddress;
    // How long images wait for their lists, in how many bytes and how many
    // at most: the display's defaults.
    int32_t pairingWindowFrames = ImageDisplayConfig().pairingWindowFrames;
    int32_t pairingWindowMs = ImageDisplayConfig().pairingWindowMs;
    int64_t pairingWindowBytes = ImageDisplayConfig().pairingWindowBytes;
    // How long the newest image waits for its list before it goes out
    // without circles; 0: only images with their lists.
    int32_t unpairedAfterMs = 1000;
    int jpegQuality = 90;                       // 0 to 100, as cv::IMWRITE_JPEG_QUALITY
    zanthic::web::LatestFrame* slot = nullptr;  // where the encoded frames go
    zanthic::web::RecentRate* rate = nullptr;   // counts each frame published
};

namespace zanthic {
namespace web {

class WebFeedService final : public AQService<WebFeedConfig> {
  public:
    // How long a worker call waits for a message.
    static constexpr int kFetchTimeoutMs = 100;

    WebFeedService() = default;
    // Stops the worker, then lets go of the receivers and the connection.
    ~WebFeedService();

    void threadSafeWorker() override;
    bool _initialize(WebFeedConfig* config) override;
    void close() override;

    // Why _initialize could not connect, or empty.
    const std::string& connectError() const { return connectError_; }
    bool brokerConnected() const { return stream_ && stream_->isConnected(); }
    // Whether it is open now: false during an outage.
    bool brokerUp() const { return stream_ && stream_->isUp(); }
    uint64_t publishedFrames() const { return published_; }
    // Images that went unseen (skipped or without a list).
    uint64_t droppedFrames() const { return dropped_; }
    // Of the published frames, those without circles (their list was late).
    uint64_t withoutCircles() const { return withoutCircles_; }
    // How detection keeps up, by the newest frame published: "ok" (it came
    // with its list), "detection lagging" (it went without, while lists
    // still come) or "no region lists" (none yet, or none for twice
    // unpairedAfterMs); "waiting for frames" until the first image comes.
    const char* detectionState() const;
    // Messages refused because their content type is not their address's.
    uint64_t refusedMessages() const { return refused_; }

  private:
    void take(qpid::messaging::Message& message, size_t address);
    void publishNewest();

    std::unique_ptr<AQStream> stream_;
    std::unique_ptr<tools::Subscriptions> subscriptions_;
    enum class Detection { waitingForFrames, ok, lagging, noLists };

    std::unique_ptr<PairingIntake> intake_;
    std::chrono::milliseconds unpairedAfter_{0};
    std::chrono::steady_clock::time_point lastListAt_;  // of the last list taken
    bool anyList_ = false;
    std::atomic<Detection> detection_{Detection::waitingForFrames};
    std::atomic<uint64_t> withoutCircles_{0};
    LatestFrame* slot_ = nullptr;
    RecentRate* rate_ = nullptr;
    int jpegQuality_ = 90;
    std::string connectError_;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> refused_{0};
    BrokerErrorReport brokerErrors_{BrokerErrorReport::Repeats::sayOncePerText};
};

}  // namespace web
}  // namespace zanthic
