#include "zanthic/vision/CameraService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <random>
#include <thread>

#include <opencv2/imgproc/imgproc_c.h>
#include <opencv2/core.hpp>

#include "opencv_legacy/cvConvertImage.h"
#include "zanthic/common/logger.h"
#include "zanthic/messageCodec.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"
#include "zanthic/vision/captureSourceName.h"
#include "zanthic/vision/imageUtils.h"

namespace zanthic {

CameraService::~CameraService() {
    // Nothing may leave a destructor: a failed join or close is only reported.
    try {
        stop();
    } catch (...) {
        common::error("Camera service: the worker did not stop cleanly");
    }
    releaseCaptureAndImages();
    imageSender.reset();  // before the connection it belongs to
    try {
        if (stream) stream->disconnect();
    } catch (const std::exception& e) {
        common::error("Camera service: closing the connection failed", e);
    }
}

void CameraService::releaseCaptureAndImages() {
    source.reset();
    cvReleaseImage(&convertedFrame);
    cvReleaseImage(&resizedFrame);
    cvReleaseImage(&otherSizeConvertedFrame);
}

bool CameraService::_initialize(CameraConfig* config) {
    if (!configUsable(config, "Camera service: no configuration",
                      "Camera service: ", cameraConfigProblem))
        return false;
    // What an earlier, failed initialization left behind.
    releaseCaptureAndImages();
    imageSender.reset();

    stream.reset(new AQStream(config->brokerAddress.c_str(), config->connectionOptions.c_str()));
    if (!stream->connect()) return false;

    frameLength = config->frameLength;
    frameChannels = config->frameChannels;
    encoding = config->encoding;
    jpegQuality = config->jpegQuality;
    sourceTimeoutMs = config->sourceTimeoutMs;

    runToken = newRunToken();
    sourceId = config->sourceId;
    imageSender.reset(stream->createSender(config->imageAddress.c_str()));
    sentFrames.clear();
    inFlightFrames = 0;
    imageSender->sender.setCapacity(static_cast<uint32_t>(config->inFlight));
    imageSender->sender.setCapacityBytes(static_cast<size_t>(config->inFlightBytes));
    maxResendAgeMs = config->maxResendAgeMs;
    imageSender->sender.setMaxAge(maxResendAgeMs);
    CaptureSettings settings;
    settings.source = config->captureSource;
    settings.cameraIndex = config->cameraIndex;
    settings.loop = config->loop;
    settings.timeoutMs = config->sourceTimeoutMs;
    settings.reopenLimit = config->reopenLimit;
    settings.name = captureSourceName(config->captureSource, config->cameraIndex);
    // Opened by the worker, where a stop can end a slow open.
    source.reset(new RecoveringCapture(settings, stopFlag()));

    needsConversion = frameChannels != 3;
    convertedFrame =
        cvCreateImage(cvSize(kCameraWidth, kCameraHeight), IPL_DEPTH_8U, frameChannels);
    needsResize = config->frameHeight != kCameraHeight || config->frameWidth != kCameraWidth;
    resizeEveryFrame = config->resizeEveryFrame;
    resizedFrame =
        cvCreateImage(cvSize(config->frameWidth, config->frameHeight), IPL_DEPTH_8U, frameChannels);
    return true;
}

void CameraService::threadSafeWorker() {
    const int64_t startTicks = cvGetTickCount();
    try {
        IplImage* frame = source->next();
        const int64_t grabbedAt = epochMillis();
        if (!frame) {
            takeSettlements();
            pace(startTicks, std::max<int>(frameLength, kMinRetryMs));
            return;
        }
        if (needsConversion) frame = convertFrame(frame);
        if (needsResize || (resizeEveryFrame && (frame->width != resizedFrame->width ||
                                                 frame->height != resizedFrame->height))) {
            cvResize(frame, resizedFrame, CV_INTER_LINEAR);
            frame = resizedFrame;
        }
        // A refusal pauses as a failed send does, so that a frame length of 0
        // does not send into a broker that refuses every frame without a break.
        const bool refused = publish(frame, grabbedAt);
        const int period = frameLength;
        pace(startTicks, refused ? std::max<int>(period, kMinRetryMs) : period);
    } catch (const cv::Exception& e) {
        // The frame is dropped and the next grab follows at once.
        std::cout << e.what() << std::endl;
    } catch (const std::exception& e) {
        // A broker that stays away fails every frame with the same text: said once.
        sendErrors.failed(e.what());
        pace(startTicks, std::max<int>(frameLength, kMinRetryMs));
    } catch (...) {
        sendErrors.failed("unknown exception");
        pace(startTicks, std::max<int>(frameLength, kMinRetryMs));
    }
}

// Converts into the fixed work image, or into one of the frame's own size when
// the camera does not deliver 640 x 480.
IplImage* CameraService::convertFrame(IplImage* frame) {
    IplImage* target = convertedFrame;
    if (frame->width != kCameraWidth || frame->height != kCameraHeight) {
        if (!otherSizeConvertedFrame || otherSizeConvertedFrame->width != frame->width ||
            otherSizeConvertedFrame->height != frame->height) {
            cvReleaseImage(&otherSizeConvertedFrame);
            otherSizeConvertedFrame =
                cvCreateImage(cvSize(frame->width, frame->height), IPL_DEPTH_8U, frameChannels);
        }
        target = otherSizeConvertedFrame;
    }
    cvConvertImage(frame, target, 0);
    return target;
}

// A token of this run: with the frame number it makes every frame's id unique,
// also across restarts of the host.
std::string CameraService::newRunToken() {
    std::random_device entropy;
    const uint64_t bits = (uint64_t(entropy()) << 32) ^ entropy() ^
                          uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

bool CameraService::publish(IplImage* frame, int64_t grabbedAt) {
    std::unique_ptr<ImageRecord> record(packImageAs(frame, encoding, jpegQuality));
    record->sourceId = sourceId;
    qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
    message.setContentType(imageContentType(encoding));
    message.setMessageId(record->sourceId + ":" + runToken + ":" + std::to_string(++frameNumber));
    message.setCreationTime(grabbedAt);
    // The broker checks it against the login: a pooled detector can tell
    // the cameras' frames from any other user's (--pool-senders).
    message.setUserId(stream->loginUser());
    // Waits only while the window of frames on their way is full.
    sentFrames.push_back({imageSender->sender.sendTracked(message), grabbedAt});
    return takeSettlements() > 0;
}

size_t CameraService::takeSettlements() {
    size_t refused = 0;
    uint64_t stale = 0;
    if (!imageSender) return refused;
    for (const auto& settled : imageSender->sender.takeSettlements()) {
        auto sent = std::find_if(sentFrames.begin(), sentFrames.end(),
                                 [&](const SentFrame& f) { return f.number == settled.number; });
        if (sent == sentFrames.end()) continue;
        const int64_t grabbedAt = sent->grabbedAt;
        sentFrames.erase(sent);
        if (settled.expired) {
            ++stale;
            continue;
        }
        if (!settled.accepted) {
            sendErrors.failed(settled.refusal);
            ++refused;
            continue;
        }
        publishedAges.addCreatedAt(grabbedAt, settled.settledAtMs);
        metrics::observeAge(publishedAgeTimes, grabbedAt, settled.settledAtMs);
        ++publishedFrames;
        const uint64_t failedSends = sendErrors.succeeded();
        if (failedSends > 0) {
            common::info("Camera service: publishing again after " +
                         std::to_string(failedSends) + " failed frames");
        }
    }
    inFlightFrames = static_cast<uint32_t>(sentFrames.size());
    if (stale > 0) {
        staleFrames += stale;
        common::info("Camera service: dropped " + std::to_string(stale) + " frames older than " +
                     std::to_string(maxResendAgeMs) + " ms instead of sending them late");
    }
    return refused;
}

void CameraService::awaitInFlight(int timeoutMs) {
    constexpr int kPollMs = 10;
    for (int waited = 0; imageSender && waited < timeoutMs; waited += kPollMs) {
        takeSettlements();
        if (sentFrames.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    takeSettlements();
}

// Sleeps until periodMs after startTicks, so that the period covers grab,
// conversion, packing and sending; a stop ends the sleep.
void CameraService::pace(int64_t startTicks, int periodMs) {
    const double ticksPerMs = cvGetTickFrequency() * 1000.0;
    const int spentMs = static_cast<int>((cvGetTickCount() - startTicks) / ticksPerMs);
    const int remainingMs = periodMs - spentMs;
    if (remainingMs > 0) sleepWhileRunning(remainingMs);
}

void CameraService::close() {
    if (source) source->release();
    // So that the frames sent last are counted once the broker confirms them.
    constexpr int kInFlightGraceMs = 1000;
    try {
        awaitInFlight(kInFlightGraceMs);
    } catch (const std::exception& e) {
        sendErrors.failed(e.what());
    }
}

bool CameraService::captureProgressing() const {
    if (!running || paused || !source) return true;
    // The longest the worker may go without headway: an open or a grab up to
    // the time-out, a frame period, a send; with room to spare.
    constexpr int64_t kSpareMs = 5000;
    return source->sinceProgressMs() <
           sourceTimeoutMs + std::max<int64_t>(frameLength, 0) + kSpareMs;
}

int CameraService::getFrameLength() const {
    return frameLength;
}

void CameraService::setFrameLength(int length) {
    frameLength = length;
}

uint64_t CameraService::getPublishedFrames() const {
    return publishedFrames;
}

}  // namespace zanthic
