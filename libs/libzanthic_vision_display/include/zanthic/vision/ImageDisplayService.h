#pragma once
// Shows the images of the image topic with their face-region lists drawn over
// them, in a HighGUI window. An image is drawn with the list whose
// correlation-id is the image's message-id; images and lists that carry no
// ids pair by order. The newest image whose list has come is shown; older
// ones are skipped, and images whose list does not come within the pairing
// window (an age, a byte budget, a number of images) are dropped unseen.
// Each call takes everything that has arrived, on the broker too, so a
// camera that outruns the display leaves nothing queued behind it. With
// unpairedAfterMs set, an image whose list has not come by then is shown
// without circles, so the picture stays live while detection lags or stops;
// a list is still drawn only on its own frame.
//
// Threads: _initialize runs on the controlling thread; threadSafeWorker and
// close (so every HighGUI call) only on the worker thread; close also gives
// back what the window toolkit keeps for that thread, so that nothing of it is
// left for the process's exit on another thread. The counters and ages may be
// read from any thread.
//
// Exception boundary: threadSafeWorker catches broker errors (one line
// "unknown messaging error: ...", then a pause so a dead connection is not
// polled hot) and OpenCV errors (through the logger). Anything else reaches
// the service base's run loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "qpid/messaging/Message.h"
#include "zanthic/AQService.h"
#include "zanthic/AQStream.h"
#include "zanthic/BrokerErrorReport.h"
#include "zanthic/FrameAge.h"
#include "zanthic/metrics/Histogram.h"
#include "zanthic/vision/ImageDisplayConfig.h"
#include "zanthic/vision/PairingIntake.h"
#include "zanthic/vision/drawFaces.h"
#include "zanthic/vision/imageUtils.h"

namespace zanthic {

class ImageDisplayService final : public AQService<ImageDisplayConfig> {
  public:
    // How long the worker waits after a broker error before its next try.
    static constexpr int kErrorPauseMs = kBrokerErrorPauseMs;
    // How long a worker call waits for a message when no image waits for its list.
    static constexpr int kFetchTimeoutMs = 100;

    std::unique_ptr<AQReceiver> imageReceiver;
    std::unique_ptr<AQReceiver> regionsReceiver;
    int waitKeyMs = 0;
    std::string windowName;

    ImageDisplayService() = default;
    // Stops the worker, then closes the receivers and the connection.
    ~ImageDisplayService();
    ImageDisplayService(const ImageDisplayService&) = delete;
    ImageDisplayService& operator=(const ImageDisplayService&) = delete;

    void threadSafeWorker() override;
    bool _initialize(ImageDisplayConfig* config) override;
    void close() override;

    // Images shown with their lists, images shown without circles (their
    // list had not come within unpairedAfterMs), and images that went unseen
    // (skipped or without a list).
    uint64_t getShownFrames() const { return shownFrames; }
    uint64_t getShownWithoutCircles() const { return shownWithoutCircles; }
    // Whether the connection is up, or being restored after a drop.
    bool brokerConnected() const { return stream && stream->isConnected(); }
    // Whether it is open now: false during an outage.
    bool brokerUp() const { return stream && stream->isUp(); }
    // Why the broker refused one of its links for good, or empty.
    std::string brokerRefusal() const { return stream ? stream->refusal() : std::string(); }
    // Times the connection came back by itself after a drop.
    uint64_t brokerReconnects() const { return stream ? stream->reconnects() : 0; }
    uint64_t getDroppedFrames() const { return droppedFrames; }
    // Of those, the frames that came again after they had been shown.
    uint64_t getRepeatedFrames() const { return repeatedFrames; }
    // Messages refused because their content type is not their address's.
    uint64_t getRefusedMessages() const { return refusedMessages; }
    // The age of the pictures shown since the last call (now - creation-time).
    AgeSummary takeShownAges() { return shownAges.take(); }
    // The age of every picture shown since the service was made.
    const metrics::Histogram& shownAgeSeconds() const { return shownAgeTimes; }

  private:
    std::unique_ptr<AQStream> stream;  // open for as long as the service lives
    // Each error of the connection is said: the pause after it paces the lines.
    BrokerErrorReport brokerErrors{BrokerErrorReport::Repeats::sayEach};
    std::unique_ptr<PairingIntake> intake;
    std::chrono::milliseconds pairingWindow{0};
    std::chrono::milliseconds unpairedAfter{0};  // 0: never shown without circles

    void takeArrivedImages();
    void takeArrivedLists();
    void show(IplImage* image, ImageRegionListRecord* regionList);

    std::atomic<uint64_t> shownFrames{0};
    std::atomic<uint64_t> shownWithoutCircles{0};
    std::atomic<uint64_t> droppedFrames{0};
    std::atomic<uint64_t> repeatedFrames{0};
    std::atomic<uint64_t> refusedMessages{0};
    AgeStats shownAges;
    metrics::Histogram shownAgeTimes;
};

}  // namespace zanthic
