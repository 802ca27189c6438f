#include "WebFeedService.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "zanthic/ArrivedDrain.h"
#include "zanthic/common/logger.h"
#include "zanthic/messageCodec.h"
#include "zanthic/topology.h"
#include "zanthic/vision/drawFaces.h"
#include "zanthic/vision/jpegImage.h"

namespace zanthic {
namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// The order of the feed's addresses in its subscriptions.
enum Address : size_t { kImageAddress = 0, kRegionsAddress = 1 };

common::Problem configProblem(const WebFeedConfig& config) {
    if (!config.slot || !config.rate) return common::Problem("no frame slot");
    if (config.pairingWindowFrames <= 0 || config.pairingWindowMs <= 0 ||
        config.pairingWindowBytes <= 0)
        return common::Problem("the pairing window must be positive");
    if (config.unpairedAfterMs < 0)
        return common::Problem("the wait for a late list must not be negative");
    if (config.jpegQuality < kLowestJpegQuality || config.jpegQuality > kHighestJpegQuality)
        return common::Problem("the JPEG quality must be from 1 to 100");
    return {};
}

}  // namespace

WebFeedService::~WebFeedService() {
    stop();
    subscriptions_.reset();
    if (stream_) stream_->disconnect();
}

bool WebFeedService::_initialize(WebFeedConfig* config) {
    if (!configUsable(config, "Web feed: no configuration", "Web feed: ", configProblem))
        return false;
    stream_ = std::make_unique<AQStream>(config->brokerAddress.c_str(),
                                         config->connectionOptions.c_str());
    if (!stream_->connect()) {
        connectError_ = stream_->getConnectError();
        stream_.reset();
        return false;
    }
    subscriptions_ = std::make_unique<tools::Subscriptions>(
        *stream_, std::vector<std::string>{config->imageAddress, config->regionsAddress});
    intake_ = std::make_unique<PairingIntake>(
        PairingIntake::limits(config->pairingWindowFrames, config->pairingWindowMs,
                              config->pairingWindowBytes),
        refused_);
    unpairedAfter_ = std::chrono::milliseconds(config->unpairedAfterMs);
    slot_ = config->slot;
    rate_ = config->rate;
    jpegQuality_ = config->jpegQuality;
    return true;
}

// Takes in what arrives within one fetch time-out, and then everything else
// that has arrived on either address, then publishes the newest image whose
// list has come.
void WebFeedService::threadSafeWorker() {
    reportBrokerErrors(brokerErrors_, [&] {
        qpid::messaging::Message message;
        size_t address = 0;
        const bool arrived = subscriptions_->next(
            message, address, qpid::messaging::Duration(static_cast<uint64_t>(kFetchTimeoutMs)));
        if (arrived) {
            take(message, address);
            subscriptions_->acknowledge();
            for (size_t from : {kImageAddress, kRegionsAddress})
                drainArrived(subscriptions_->receiver(from),
                             [&](qpid::messaging::Message& arrived) { take(arrived, from); });
        }
        intake_->pairing().expire(Clock::now());
        publishNewest();
        dropped_ = intake_->pairing().droppedImages();
        brokerErrors_.succeeded();
    });
}

void WebFeedService::take(qpid::messaging::Message& message, size_t address) {
    if (address == kImageAddress) {
        // Images come, and until one goes out with its list there are none.
        Detection waiting = Detection::waitingForFrames;
        detection_.compare_exchange_strong(waiting, Detection::noLists);
        intake_->addImage(message, Clock::now());
    }
    if (address != kRegionsAddress) return;
    lastListAt_ = Clock::now();
    anyList_ = true;
    intake_->addList(message, lastListAt_);
}

const char* WebFeedService::detectionState() const {
    switch (detection_.load()) {
        case Detection::lagging:
            return "detection lagging";
        case Detection::noLists:
            return "no region lists";
        case Detection::waitingForFrames:
            return "waiting for frames";
        case Detection::ok:
            break;
    }
    return "ok";
}

// Draws the circles onto the newest paired image, or takes the newest whose
// list is late without them, and encodes it, once for every viewer.
void WebFeedService::publishNewest() {
    const Clock::time_point now = Clock::now();
    auto pair = intake_->takeNewest();
    if (!pair && unpairedAfter_.count() > 0)
        pair = intake_->takeNewestUnpaired(now - unpairedAfter_);
    if (!pair) return;
    if (pair->paired) {
        detection_ = Detection::ok;
    } else {
        ++withoutCircles_;
        // Lists that came while the frame waited are late ones; none yet, or
        // none for twice the wait, and there are none.
        const bool listsStopped = !anyList_ || now - lastListAt_ > 2 * unpairedAfter_;
        detection_ = listsStopped ? Detection::noLists : Detection::lagging;
    }
    try {
        IplImage* image = pair->image->image;
        ImageRegionListRecord* list = pair->list.get();
        EncodedFrame frame;
        const std::vector<unsigned char>& arrived = pair->image->jpeg;
        if ((!list || list->regions.empty()) && !arrived.empty()) {
            // Nothing to draw: the camera's JPEG goes out as it came.
            frame.jpeg.assign(arrived.begin(), arrived.end());
        } else {
            if (list) drawFaces(image, list);
            const std::vector<unsigned char> jpeg = encodeJpeg(image, jpegQuality_);
            frame.jpeg.assign(jpeg.begin(), jpeg.end());
        }
        frame.faces = list ? list->regions.size() : 0;
        frame.creationTime = pair->creationTime;
        // Counted before viewers (and a test waiting on the slot) can see it.
        rate_->add();
        ++published_;
        slot_->publish(std::move(frame));
    } catch (const std::exception& e) {
        common::error("Could not encode the picture for the web", e);
    }
}

void WebFeedService::close() {}

}  // namespace web
}  // namespace zanthic
