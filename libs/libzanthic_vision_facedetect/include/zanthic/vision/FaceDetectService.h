#pragma once
// The face detection service: each worker call takes one image record from the
// image address, finds the faces in it and publishes one ImageRegionListRecord
// for it on the regions address, also when it holds no face. The list carries
// the frame's message-id as correlation-id and its creation-time. Frames that
// arrived while the previous one was detected, in the receiver's window or
// still on the broker, are skipped (acknowledged unread) in favour of the
// newest, unless config->everyFrame is set. The list keeps the frame's sourceId.
// With config->drainWhileDetecting the frames that arrive during a detection
// are taken then, on a second thread (BackgroundDrain), and the newest of them
// is detected next, without a further pass.
//
// In a pool (config->pool) the image address is a queue shared with other
// detectors, which the broker fills from the cameras' video topics and hands
// out one frame at a time: every frame fetched is detected, and acknowledged
// (the broker confirming) only then, before its list is sent. A detector that
// dies mid-frame leaves the frame to another, and no frame gets two lists.
// The list goes to the face topic of the frame's sourceId. With
// config->poolSenders only frames sent by those users are detected.
//
// Threads: _initialize and _start run on the controlling thread; threadSafeWorker
// and close only on the worker thread; the drain's thread takes frames only
// while the worker detects. The counters and ages may be read from any.
//
// Exception boundary: threadSafeWorker catches every broker error (one line
// "unknown messaging error: ...", then a pause, so a dead connection is not
// polled hot), OpenCV errors in the detection and encoding errors (through the
// logger; that image yields nothing). Anything else reaches the run loop.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qpid/messaging/Message.h"
#include "zanthic/AQService.h"
#include "zanthic/AQStream.h"
#include "zanthic/BackgroundDrain.h"
#include "zanthic/BrokerErrorReport.h"
#include "zanthic/FrameAge.h"
#include "zanthic/metrics/Histogram.h"
#include "zanthic/vision/CameraSenders.h"
#include "zanthic/vision/FaceDetectConfig.h"
#include "zanthic/vision/FaceFinder.h"

namespace zanthic {

class FaceDetectService final : public AQService<FaceDetectConfig> {
  public:
    // How long a worker call waits for an image.
    static constexpr int kFetchTimeoutMs = 100;
    // How long the worker pauses after a broker error before its next try.
    static constexpr int kErrorPauseMs = kBrokerErrorPauseMs;
    // The cameras a pooled detector keeps a sender for at once; a further
    // camera takes the slot of the one seen least recently (said), so neither
    // the links nor a burst of made-up sourceIds lock out the cameras sending.
    static constexpr size_t kMaxPoolCameras = 256;

    AQStream* stream = nullptr;
    AQReceiver* imageReceiver = nullptr;
    AQSender* regionsSender = nullptr;
    std::unique_ptr<FaceFinder> detector;  // the cascade or the network (config->detector)
    FaceDetectConfig* config = nullptr;

    FaceDetectService() = default;
    // Stops the worker, then releases the detector, its cascade and the connection.
    ~FaceDetectService();

    void threadSafeWorker() override;
    // False when a setting is out of range or the cascade or network file does
    // not load (both logged, naming the setting or the path), or when the broker
    // is unreachable.
    bool _initialize(FaceDetectConfig* config) override;
    void close() override;
    void handleCommandMessage(qpid::messaging::Message& message) override;
    void _start() override;

    // Region lists handed to the broker since the service was made.
    uint64_t getDetectedFrames() const { return detectedFrames; }
    // Whether the connection is up, or being restored after a drop.
    bool brokerConnected() const { return stream && stream->isConnected(); }
    // Whether it is open now: false during an outage.
    bool brokerUp() const { return stream && stream->isUp(); }
    // Why the broker refused one of its links for good, or empty.
    std::string brokerRefusal() const { return stream ? stream->refusal() : std::string(); }
    // Times the connection came back by itself after a drop.
    uint64_t brokerReconnects() const { return stream ? stream->reconnects() : 0; }
    // Frames skipped for a newer one.
    uint64_t getSkippedFrames() const { return skippedFrames; }
    // Detections that failed (an empty list was published), and messages
    // refused because their content type is not an image record's.
    uint64_t getFailedDetections() const { return failedDetections; }
    uint64_t getRefusedMessages() const { return refusedMessages; }
    // The age of the pictures behind the lists published since the last call.
    AgeSummary takeListAges() { return listAges.take(); }
    // Since the service was made: the seconds each detection took, and the
    // age of each picture when its list was handed to the broker.
    const metrics::Histogram& detectionSeconds() const { return detectionTimes; }
    const metrics::Histogram& listAgeSeconds() const { return listAgeTimes; }

    // For tests: runs on the worker where a detection runs, just before it,
    // so that a test can make one last as long as it needs.
    std::function<void()> beforeDetection;

  private:
    void takeArrived(std::deque<qpid::messaging::Message>& arrived);
    qpid::messaging::Message* newestImage(std::deque<qpid::messaging::Message>& arrived,
                                          std::unique_ptr<ImageRecord>& record);
    void detectAndPublish(const qpid::messaging::Message& imageMessage, ImageRecord* imageRecord);
    AQSender* regionsSenderFor(const std::string& sourceId);
    bool fromPoolSender(const qpid::messaging::Message& frame);
    void releaseDetector();
    bool loadDetector();
    void rebuildDetector();

    std::atomic<uint64_t> detectedFrames{0};
    std::atomic<uint64_t> skippedFrames{0};
    std::atomic<uint64_t> failedDetections{0};
    std::atomic<uint64_t> refusedMessages{0};
    AgeStats listAges;
    // In a pool: the sender of each camera's face topic, by sourceId.
    std::unique_ptr<CameraSenders> cameraSenders;
    metrics::Histogram detectionTimes;
    metrics::Histogram listAgeTimes;
    // While a frame is detected: takes what arrives, keeping the newest in
    // keptFrame for the next worker call. Made by _start when it applies.
    std::unique_ptr<BackgroundDrain> drainWhileDetecting;
    std::optional<qpid::messaging::Message> keptFrame;
    // The worker thread made nicer by config->detectionNice (a start makes a new one).
    std::thread::id nicerThread;
    // Each error of the connection is said: the pause after it paces the lines.
    BrokerErrorReport brokerErrors{BrokerErrorReport::Repeats::sayEach};
};

}  // namespace zanthic
