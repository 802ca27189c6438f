#include "zanthic/vision/ImageDisplayService.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <opencv2/highgui/highgui_c.h>
#include <opencv2/core.hpp>

#include "qpid/messaging/Duration.h"
#include "zanthic/ArrivedDrain.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/messageCodec.h"
#include "zanthic/topology.h"
#include "zanthic/vision/windowToolkit.h"

namespace zanthic {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

ImageDisplayService::~ImageDisplayService() {
    stop();
    // The receivers before the stream whose session they use.
    imageReceiver.reset();
    regionsReceiver.reset();
    stream.reset();
}

bool ImageDisplayService::_initialize(ImageDisplayConfig* config) {
    if (!configUsable(config, "Image display service: no configuration", "")) return false;
    // Both receivers use this stream's session, so it lives as long as they do.
    // What an earlier initialization left goes first, receivers before their stream.
    imageReceiver.reset();
    regionsReceiver.reset();
    stream = std::make_unique<AQStream>(config->brokerAddress.c_str(),
                                        config->connectionOptions.c_str());
    if (!stream->connect()) {
        stream.reset();
        return false;
    }
    imageReceiver.reset(stream->createReceiver(config->imageAddress.c_str()));
    regionsReceiver.reset(stream->createReceiver(config->regionsAddress.c_str()));
    waitKeyMs = config->waitKeyMs;
    windowName = config->windowName;
    pairingWindow = milliseconds(std::max(1, config->pairingWindowMs));
    unpairedAfter = milliseconds(std::max(0, config->unpairedAfterMs));
    intake.reset(new PairingIntake(
        PairingIntake::limits(config->pairingWindowFrames, config->pairingWindowMs,
                              config->pairingWindowBytes),
        refusedMessages));
    return true;
}

// Takes in what has arrived on both topics, then shows the newest image whose
// list has come. Without a waiting image the call waits for messages as a
// 100 ms fetch would; with one, until its list is due, so that an image and
// its list that arrive a little apart are shown in one call.
void ImageDisplayService::threadSafeWorker() {
    const bool wasRunning = running;
    const Clock::time_point start = Clock::now();
    // However the images keep coming, one call ends within the pairing window.
    const Clock::time_point latest = start + std::max(milliseconds(kFetchTimeoutMs), pairingWindow);
    reportBrokerErrors(brokerErrors, [&] {
        auto& pairing = intake->pairing();
        for (;;) {
            const Clock::time_point now = Clock::now();
            pairing.expire(now);
            droppedFrames = pairing.droppedImages();
            repeatedFrames = pairing.repeatedImages();
            Clock::time_point until = start + milliseconds(kFetchTimeoutMs);
            if (pairing.hasWaitingImages())
                until = std::max(until, std::min(pairing.oldestImageDeadline(), latest));
            if (now >= until || (wasRunning && (!running || paused))) return;
            const auto wait = std::chrono::ceil<milliseconds>(
                std::min<Clock::duration>(until - now, milliseconds(kFetchTimeoutMs)));
            qpid::messaging::Receiver next;
            const bool arrived = imageReceiver->session->nextReceiver(
                next, qpid::messaging::Duration(static_cast<uint64_t>(wait.count())));
            if (arrived) {
                takeArrivedImages();
                takeArrivedLists();
                imageReceiver->session->acknowledge(false);
            }
            auto pair = arrived ? intake->takeNewest() : std::nullopt;
            if (!pair && unpairedAfter.count() > 0)
                pair = intake->takeNewestUnpaired(Clock::now() - unpairedAfter);
            droppedFrames = pairing.droppedImages();
            repeatedFrames = pairing.repeatedImages();
            if (!pair) continue;
            const int64_t shownAt = epochMillis();
            shownAges.addCreatedAt(pair->creationTime, shownAt);
            metrics::observeAge(shownAgeTimes, pair->creationTime, shownAt);
            show(pair->image->image, pair->list.get());
            ++(pair->paired ? shownFrames : shownWithoutCircles);
            return;
        }
    });
}

// Every image that has arrived, also on the broker, joins the pairing as it
// came; the pairing's window bounds what waits.
void ImageDisplayService::takeArrivedImages() {
    drainArrived(*imageReceiver, [this](qpid::messaging::Message& message) {
        intake->addImage(message, Clock::now());
    });
}

// Every list that has arrived joins the pairing, also one that does not decode.
void ImageDisplayService::takeArrivedLists() {
    drainArrived(*regionsReceiver, [this](qpid::messaging::Message& message) {
        intake->addList(message, Clock::now());
    });
}

// Draws the list (when there is one) onto the image and shows it.
void ImageDisplayService::show(IplImage* image, ImageRegionListRecord* regionList) {
    try {
        if (regionList) drawFaces(image, regionList);
        cvShowImage(windowName.c_str(), image);
        cvWaitKey(waitKeyMs);
    } catch (const cv::Exception& e) {
        common::error("Could not show the image in window " + windowName, e);
    }
}

void ImageDisplayService::close() {
    // The window opens with the first picture; HighGUI refuses to destroy
    // one it never made.
    if (shownFrames + shownWithoutCircles == 0) return;
    cvDestroyWindow(windowName.c_str());
    // What the toolkit made for this thread goes with it, not at the exit.
    releaseWindowToolkitCaches();
}

}  // namespace zanthic
