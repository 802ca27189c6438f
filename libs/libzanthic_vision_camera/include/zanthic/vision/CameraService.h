#pragma once
// The camera service: each worker call grabs one frame from a camera, a file or
// a stream, brings it to the configured channel count and size, publishes it as
// an ImageRecord and sleeps out the rest of the frame period. Each frame carries
// a message-id unique to it ("<sourceId>:<run token>:<frame number>") and its
// grab time as creation-time.
//
// Threads: _initialize runs on the controlling thread; threadSafeWorker and
// close only on the worker thread. setFrameLength, getFrameLength and
// getPublishedFrames may be called from any thread.
//
// Exception boundary: threadSafeWorker catches cv::Exception (its text on
// standard output, the frame dropped, the next grab at once) and every other
// exception (reported as "unknown messaging error: ...", once for a run of the
// same text, then a pause of one frame period). A frame that does not come is
// reported once, not per call.
//
// Frames are sent without waiting for the broker: up to the configured
// number (and bytes) of frames are on their way at once, and a send waits
// only while that window is full. Confirmations are counted as they come (a
// frame the broker refuses is reported as a failed send is, and paused after);
// frames the broker did not confirm before a reconnect go out again.
//
// The source is a RecoveringCapture, opened by the worker: a camera or stream
// that goes quiet or fails to open is opened again, with a back-off, and a
// stop ends the worker at once even while an open or a grab blocks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <opencv2/core/core_c.h>

#include "qpid/messaging/Message.h"
#include "zanthic/AQService.h"
#include "zanthic/AQStream.h"
#include "zanthic/BrokerErrorReport.h"
#include "zanthic/FrameAge.h"
#include "zanthic/metrics/Histogram.h"
#include "zanthic/vision/CameraConfig.h"
#include "zanthic/vision/RecoveringCapture.h"

namespace zanthic {

class CameraService final : public AQService<CameraConfig> {
  public:
    // The size the camera is taken to deliver.
    static constexpr int kCameraWidth = 640;
    static constexpr int kCameraHeight = 480;
    // Shortest pause after a missing frame or a failed send, so that a frame
    // length of 0 does not turn waiting into a busy loop.
    static constexpr int kMinRetryMs = 100;

    CameraService() = default;
    // Stops the worker and releases the capture, the work images and the connection.
    ~CameraService();

    void threadSafeWorker() override;
    bool _initialize(CameraConfig* config) override;
    void close() override;

    int getFrameLength() const;
    void setFrameLength(int frameLength);
    // Frames the broker has confirmed since the service was made.
    uint64_t getPublishedFrames() const;
    // Frames dropped unsent, older than the resend age limit when they were
    // to go out (after a reconnect, mostly).
    uint64_t getStaleFrames() const { return staleFrames; }
    // Frames sent and not yet confirmed by the broker, as of the last frame.
    uint32_t framesInFlight() const { return inFlightFrames; }
    // Whether the connection is up, or being restored after a drop.
    bool brokerConnected() const { return stream && stream->isConnected(); }
    // Whether it is open now: false during an outage.
    bool brokerUp() const { return stream && stream->isUp(); }
    // Why the broker refused one of its links for good, or empty.
    std::string brokerRefusal() const { return stream ? stream->refusal() : std::string(); }
    // Times the connection came back by itself after a drop.
    uint64_t brokerReconnects() const { return stream ? stream->reconnects() : 0; }
    // Grab-to-confirmed-publish times of the frames since the last call.
    AgeSummary takePublishedAges() { return publishedAges.take(); }
    // The same times, every frame's, for the metrics.
    const metrics::Histogram& publishedAgeSeconds() const { return publishedAgeTimes; }

    // The source's state, from any thread once initialized (see RecoveringCapture).
    bool sourceUp() const { return source && source->up(); }
    bool sourceEnded() const { return source && source->ended(); }
    int64_t sourceDownSince() const { return source ? source->downSince() : 0; }
    uint64_t sourceReopens() const { return source ? source->reopens() : 0; }
    bool sourceGaveUp() const { return source && source->gaveUp(); }
    // Frames flow or a reopen is under way, or the service is not running or
    // paused: false when the capture has made no headway for longer than any
    // of its waits may take (a wedged capture).
    bool captureProgressing() const;

  private:
    IplImage* convertFrame(IplImage* frame);
    // Sends the frame; true when the broker refused a frame since the last call.
    bool publish(IplImage* frame, int64_t grabbedAt);
    // Counts the confirmations that came since the last call; returns the refusals.
    size_t takeSettlements();
    // Gives the frames on their way up to timeoutMs to be confirmed.
    void awaitInFlight(int timeoutMs);
    static std::string newRunToken();
    void pace(int64_t startTicks, int periodMs);
    void releaseCaptureAndImages();

    std::unique_ptr<AQSender> imageSender;
    std::atomic<int> frameLength{0};
    std::unique_ptr<RecoveringCapture> source;
    int sourceTimeoutMs = 5000;
    bool needsConversion = false;
    IplImage* convertedFrame = nullptr;  // kCameraWidth x kCameraHeight, frameChannels
    bool needsResize = false;
    // Frames of another size than the published one are resized too (config->resizeEveryFrame).
    bool resizeEveryFrame = false;
    IplImage* resizedFrame = nullptr;  // frameWidth x frameHeight, frameChannels

    std::unique_ptr<AQStream> stream;
    // Conversion target for frames that are not 640 x 480, made again only
    // when the size of the frames changes.
    IplImage* otherSizeConvertedFrame = nullptr;
    int frameChannels = 3;
    ImageEncoding encoding = ImageEncoding::raw;
    int jpegQuality = kDefaultJpegQuality;
    BrokerErrorReport sendErrors{BrokerErrorReport::Repeats::sayOncePerText};
    std::atomic<uint64_t> publishedFrames{0};
    std::atomic<uint64_t> staleFrames{0};
    int maxResendAgeMs = 0;
    std::string runToken;
    std::string sourceId;
    uint64_t frameNumber = 0;
    struct SentFrame {
        uint64_t number;  // the sender's
        int64_t grabbedAt;
    };
    std::deque<SentFrame> sentFrames;  // not yet confirmed, oldest first
    std::atomic<uint32_t> inFlightFrames{0};
    AgeStats publishedAges;
    metrics::Histogram publishedAgeTimes;
};

}  // namespace zanthic
