#pragma once
// The face detection service: each worker call takes one image record from the
// image address, finds the faces in it and publishes one ImageRegionListRecord
// for it on the regions address, also when it holds no face. The list carries
// the frame's message-id as correlation-id and its creation-time. Frames that
// arrived while the previous one was detected, in the receiver's window or
// still on the broker, are skipped (acknowledged unread) in favour of the
// newest, unless config->everyFrame is set. The list keeps the frame's sourceId.
// Skipping goes by camera (FrameIntake): the newest frame of each sourceId
// waits, and the cameras are served in turn, so one that sends more frames
// gets no larger share of the detector. Frames without a message-id are never
// skipped for a newer one: each gets its list, in order.
// With config->drainWhileDetecting the frames that arrive during a detection
// are taken then, on a second thread (BackgroundDrain), into the same intake,
// and the next camera's frame is detected next, without a further pass.
//
// In a pool (config->pool) the image address is a queue shared with other
// detectors, which the broker fills from the cameras' video topics and hands
// out one frame at a time: every frame fetched is detected, and acknowledged
// (the broker confirming) only then, before its list is sent. A detector that
// dies mid-frame leaves the frame to another, and no frame gets two lists.
// The list goes to the face topic of the frame's sourceId. With
// config->poolSenders only frames sent by those users are detected, and with
// config->poolCameraSenders a camera's frames only when sent by its user.
// The pool's queue hands frames out in its order: a detector serves it so and
// counts each camera's lists, but cannot reorder what it never holds.
//
// With config->workers above 1, that many frames are detected at once: the
// worker and workers - 1 threads of its own (made by _start, joined by close)
// each take a frame, detect it with a detector of their own and publish its
// list. One of them at a time takes frames from the receiver (the others
// detect or wait for a frame). The frames of one camera may be detected at
// once (skipping, each the newest when it was taken, the cameras served in
// turn as before), but their lists go out in the order the frames were taken
// (PublishOrder). Keeping every frame (in a pool or not), each frame is
// acknowledged alone (in a pool once detected).
//
// How frames are taken and acknowledged in each of these ways is the
// intake's (DetectorIntake, made by _start); a worker's turn is the same in
// all: the intake's next frame, decoded, detected and its list published.
//
// Threads: _initialize and _start run on the controlling thread; threadSafeWorker
// and close only on the worker thread; the drain's thread takes frames only
// while the worker detects. The further workers' threads share the intake
// (which guards itself), and what publishing touches under publishMutex. The
// counters and ages may be read from any.
//
// Exception boundary: threadSafeWorker catches every broker error (one line
// "unknown messaging error: ...", then a pause, so a dead connection is not
// polled hot), OpenCV errors in the detection and encoding errors (through the
// logger; that image yields nothing). Anything else reaches the run loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qpid/messaging/Message.h"
#include "zanthic/AQService.h"
#include "zanthic/AQStream.h"
#include "zanthic/BrokerErrorReport.h"
#include "zanthic/FrameAge.h"
#include "zanthic/common/Mutex.h"
#include "zanthic/metrics/Histogram.h"
#include "zanthic/vision/CameraSenders.h"
#include "zanthic/vision/DetectorIntake.h"
#include "zanthic/vision/FaceDetectConfig.h"
#include "zanthic/vision/FaceFinder.h"
#include "zanthic/vision/SourceCounts.h"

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

    // Made by each initialize.
    std::unique_ptr<AQStream> stream;
    // Made by each start, after the ones of the start before are closed.
    std::unique_ptr<AQReceiver> imageReceiver;
    std::unique_ptr<AQSender> regionsSender;
    std::unique_ptr<FaceFinder> detector;  // the cascade or the network (config->detector)
    // Not owned: the caller's, which outlives the service.
    const FaceDetectConfig* config = nullptr;

    FaceDetectService() = default;
    // Stops the worker, then releases the detector, its cascade and the connection.
    ~FaceDetectService();

    void threadSafeWorker() override;
    // False when a setting is out of range or the cascade or network file does
    // not load (both logged, naming the setting or the path), or when the broker
    // is unreachable.
    bool _initialize(FaceDetectConfig* config) override;
    void close() override;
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
    // Of those, pool frames refused for their sender (user-id).
    uint64_t getRefusedSenders() const { return refusedSenders; }
    // Lists published per camera (sourceId), bounded as SourceCounts says.
    SourceCounts& detectionsBySource() { return sourceCounts; }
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
    // Frames come raw or as JPEG.
    static const RecordSource kImages;

    void closeLinks();
    // One turn of a worker: a frame from the intake, detected, its list published.
    void detectStep(std::unique_ptr<FaceFinder>& finder, BrokerErrorReport& errors);
    // True when the list went out (in a pool: with the frame acknowledged).
    bool detectAndPublish(IntakeFrame& frame, ImageRecord& imageRecord,
                          std::unique_ptr<FaceFinder>& finder);
    AQSender* regionsSenderFor(const std::string& sourceId);
    bool fromPoolSender(const qpid::messaging::Message& frame);
    void releaseDetector();
    bool loadDetector(std::unique_ptr<FaceFinder>& finder);
    void rebuildDetector(std::unique_ptr<FaceFinder>& finder);

    // With config->workers above 1.
    struct Worker {
        std::unique_ptr<FaceFinder> finder;
        BrokerErrorReport brokerErrors{BrokerErrorReport::Repeats::sayEach};
        std::thread thread;
    };
    void startWorkers();
    void stopWorkers();
    void runWorker(Worker& worker);

    std::atomic<uint64_t> detectedFrames{0};
    std::atomic<uint64_t> skippedFrames{0};
    std::atomic<uint64_t> failedDetections{0};
    std::atomic<uint64_t> refusedMessages{0};
    std::atomic<uint64_t> refusedSenders{0};
    SourceCounts sourceCounts;
    AgeStats listAges;
    // In a pool: the sender of each camera's face topic, by sourceId.
    std::unique_ptr<CameraSenders> cameraSenders;
    metrics::Histogram detectionTimes;
    metrics::Histogram listAgeTimes;
    // How frames are taken and acknowledged: made by _start, for its receiver.
    std::unique_ptr<DetectorIntake> intake;
    // The worker thread made nicer by config->detectionNice (a start makes a new one).
    std::thread::id nicerThread;
    // Each error of the connection is said: the pause after it paces the lines.
    BrokerErrorReport brokerErrors{BrokerErrorReport::Repeats::sayEach};

    // The detecting threads besides the service's worker, each with its finder.
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<bool> workersRunning{false};
    // Held around what publishing touches: the pool's senders, the counters
    // kept by one thread at a time, the acknowledgement and the send.
    common::Mutex publishMutex;
};

}  // namespace zanthic
