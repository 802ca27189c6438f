#include "zanthic/vision/ImageDisplayService.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include <opencv2/highgui/highgui_c.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>
#include <opencv2/core.hpp>

#include "qpid/messaging/Duration.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/messageCodec.h"

namespace zanthic {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One line straight to standard output, written whole.
void say(const std::string& line) {
    std::cout << (line + "\n") << std::flush;
}

}  // namespace

ImageDisplayService::~ImageDisplayService() {
    stop();
    delete imageReceiver;
    delete regionsReceiver;
    delete stream;
}

bool ImageDisplayService::_initialize(ImageDisplayConfig* config) {
    // Both receivers use this stream's session, so it lives as long as they do.
    stream = new AQStream(config->brokerAddress.c_str(), config->connectionOptions.c_str());
    if (!stream->connect()) {
        delete stream;
        stream = nullptr;
        return false;
    }
    imageReceiver = stream->createReceiver(config->imageAddress.c_str());
    regionsReceiver = stream->createReceiver(config->regionsAddress.c_str());
    waitKeyMs = config->waitKeyMs;
    windowName = config->windowName;
    pairingWindow = milliseconds(std::max(1, config->pairingWindowMs));
    pairing.reset(new Pairing(Pairing::Limits{
        static_cast<size_t>(std::max(1, config->pairingWindowFrames)), pairingWindow}));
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
    try {
        for (;;) {
            const Clock::time_point now = Clock::now();
            pairing->expire(now);
            droppedFrames = pairing->droppedImages();
            Clock::time_point until = start + milliseconds(kFetchTimeoutMs);
            if (pairing->hasWaitingImages())
                until = std::max(until, std::min(pairing->oldestImageDeadline(), latest));
            if (now >= until || (wasRunning && (!running || paused))) return;
            const auto wait = std::chrono::ceil<milliseconds>(
                std::min<Clock::duration>(until - now, milliseconds(kFetchTimeoutMs)));
            qpid::messaging::Receiver next;
            if (!imageReceiver->session->nextReceiver(
                    next, qpid::messaging::Duration(static_cast<uint64_t>(wait.count()))))
                continue;
            takeArrivedImages();
            takeArrivedLists();
            imageReceiver->session->acknowledge(false);
            auto pair = pairing->takeNewest();
            if (!pair) continue;
            droppedFrames = pairing->droppedImages();
            shownAges.addCreatedAt(pair->image.creationTime);
            show(pair->image.unpacked->image, pair->list.get());
            ++shownFrames;
            return;
        }
    } catch (const qpid::messaging::MessagingException& e) {
        say(std::string("unknown messaging error: ") + e.what());
        pauseAfterError();
    }
}

// A message that says it is something else than what its address carries,
// or whose body is not bytes, is refused (and counted); one without a content
// type is read.
bool ImageDisplayService::carries(const qpid::messaging::Message& message,
                                  const std::string& contentType) {
    if (!message.isBinaryContent()) {
        ++refusedMessages;
        common::sayLimited("refused value body",
                           "Refused a message whose body is a value, not bytes, where " +
                               contentType + " belongs");
        return false;
    }
    const std::string& type = message.getContentType();
    if (type.empty() || type == contentType) return true;
    ++refusedMessages;
    common::sayLimited("refused content type", "Refused a message of content type " + type +
                                                   " where " + contentType + " belongs");
    return false;
}

// Every image that has arrived, decoded and rebuilt, joins the pairing.
// Returns whether one did.
bool ImageDisplayService::takeArrivedImages() {
    bool took = false;
    qpid::messaging::Message message;
    for (uint32_t n = imageReceiver->receiver.getAvailable(); n > 0; --n) {
        if (!imageReceiver->receiver.fetch(message, qpid::messaging::Duration::IMMEDIATE)) break;
        if (!carries(message, kImageRecordContentType)) continue;
        std::unique_ptr<ImageRecord> record(unpackMessageLimited<ImageRecord>(message));
        if (!record) {
            common::sayLimited("Could not unpack message.", "Could not unpack message.");
            continue;
        }
        // The face detector publishes no list for an image it cannot rebuild,
        // so such an image must not wait for one.
        auto unpacked = std::make_unique<UnpackedImage>(record.get());
        if (!unpacked->image) {
            common::sayLimited("Could not unpack portable image.",
                               "Could not unpack portable image.");
            continue;
        }
        pairing->addImage(message.getMessageId(),
                          ArrivedImage{std::move(unpacked), message.getCreationTime()},
                          Clock::now());
        took = true;
    }
    return took;
}

// A list that does not decode still pairs with its image, which is then shown
// without circles.
void ImageDisplayService::takeArrivedLists() {
    qpid::messaging::Message message;
    for (uint32_t n = regionsReceiver->receiver.getAvailable(); n > 0; --n) {
        if (!regionsReceiver->receiver.fetch(message, qpid::messaging::Duration::IMMEDIATE)) break;
        if (!carries(message, kImageRegionsContentType)) continue;
        std::unique_ptr<ImageRegionListRecord> list(
            unpackMessageLimited<ImageRegionListRecord>(message));
        pairing->addList(message.getCorrelationId(), std::move(list), Clock::now());
    }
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

void ImageDisplayService::pauseAfterError() {
    // In short steps, so that a stop is seen promptly.
    for (int waited = 0; waited < kErrorPauseMs && running; waited += 50)
        boost::this_thread::sleep(boost::posix_time::milliseconds(50));
}

void ImageDisplayService::close() {
    cvDestroyWindow(windowName.c_str());
}

void ImageDisplayService::handleCommandMessage(qpid::messaging::Message&) {}

}  // namespace zanthic
