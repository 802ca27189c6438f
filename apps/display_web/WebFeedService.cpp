#include "WebFeedService.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/messageCodec.h"
#include "zanthic/topology.h"
#include "zanthic/vision/drawFaces.h"

namespace zanthic {
namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// The order of the feed's addresses in its subscriptions.
enum Address : size_t { kImageAddress = 0, kRegionsAddress = 1 };

// As the display refuses them: a message whose content type is not its
// address's, or whose body is not bytes; a list that does not decode still
// pairs with its image, which is then shown without circles.
const RecordSource kImages{kImageRecordContentType,
                           std::string("where ") + kImageRecordContentType + " belongs"};
const RecordSource kLists{kImageRegionsContentType,
                          std::string("where ") + kImageRegionsContentType + " belongs", false};

std::string configProblem(const WebFeedConfig& config) {
    if (!config.slot || !config.rate) return "no frame slot";
    if (config.pairingWindowFrames <= 0 || config.pairingWindowMs <= 0)
        return "the pairing window must be positive";
    if (config.jpegQuality < 0 || config.jpegQuality > 100)
        return "the JPEG quality must be from 0 to 100";
    return "";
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
    pairing_ = std::make_unique<Pairing>(
        Pairing::Limits{static_cast<size_t>(config->pairingWindowFrames),
                        std::chrono::milliseconds(config->pairingWindowMs)});
    slot_ = config->slot;
    rate_ = config->rate;
    jpegQuality_ = config->jpegQuality;
    return true;
}

// Takes in what arrives within one fetch time-out (and what came with it),
// then publishes the newest image whose list has come.
void WebFeedService::threadSafeWorker() {
    reportBrokerErrors(brokerErrors_, [&] {
        qpid::messaging::Message message;
        size_t address = 0;
        const bool arrived = subscriptions_->next(
            message, address, qpid::messaging::Duration(static_cast<uint64_t>(kFetchTimeoutMs)));
        if (arrived) {
            take(message, address);
            for (int n = 1;
                 n < kMessagesPerCall && running &&
                 subscriptions_->next(message, address, qpid::messaging::Duration::IMMEDIATE);
                 ++n)
                take(message, address);
            subscriptions_->acknowledge();
        }
        pairing_->expire(Clock::now());
        publishNewest();
        dropped_ = pairing_->droppedImages();
        brokerErrors_.succeeded();
    });
}

void WebFeedService::take(qpid::messaging::Message& message, size_t address) {
    if (address == kImageAddress) takeImage(message);
    if (address == kRegionsAddress) takeList(message);
}

void WebFeedService::takeImage(qpid::messaging::Message& message) {
    ArrivedRecord<ImageRecord> image = decodeArrived<ImageRecord>(message, kImages, refused_);
    if (!image.record) return;
    // The face detector publishes no list for an image it cannot rebuild,
    // so such an image must not wait for one.
    auto unpacked = std::make_unique<UnpackedImage>(image.record.get());
    if (!unpacked->image) {
        common::sayLimited("Could not unpack portable image.", "Could not unpack portable image.");
        return;
    }
    pairing_->addImage(message.getMessageId(),
                       ArrivedImage{std::move(unpacked), message.getCreationTime()}, Clock::now());
}

void WebFeedService::takeList(qpid::messaging::Message& message) {
    ArrivedRecord<ImageRegionListRecord> list =
        decodeArrived<ImageRegionListRecord>(message, kLists, refused_);
    if (list.arrival == Arrival::refused) return;
    pairing_->addList(message.getCorrelationId(), std::move(list.record), Clock::now());
}

// Draws the circles onto the newest paired image and encodes it, once for
// every viewer.
void WebFeedService::publishNewest() {
    auto pair = pairing_->takeNewest();
    if (!pair) return;
    try {
        IplImage* image = pair->image.unpacked->image;
        ImageRegionListRecord* list = pair->list.get();
        if (list) drawFaces(image, list);
        EncodedFrame frame;
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", cv::cvarrToMat(image), jpeg, {cv::IMWRITE_JPEG_QUALITY, jpegQuality_});
        frame.jpeg.assign(jpeg.begin(), jpeg.end());
        frame.faces = list ? list->regions.size() : 0;
        frame.creationTime = pair->image.creationTime;
        slot_->publish(std::move(frame));
        rate_->add();
        ++published_;
    } catch (const cv::Exception& e) {
        common::error("Could not encode the picture for the web", e);
    }
}

void WebFeedService::close() {}

void WebFeedService::handleCommandMessage(qpid::messaging::Message&) {}

}  // namespace web
}  // namespace zanthic
