#include "zanthic/vision/FaceDetectService.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "avro/Exception.hh"
#include "opencv_legacy/haarCascade.h"
#include "qpid/messaging/Duration.h"
#include "zanthic/ArrivedDrain.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/common/threadNice.h"
#include "zanthic/messageCodec.h"
#include "zanthic/topology.h"
#include "zanthic/vision/imageUtils.h"

namespace zanthic {
namespace {

// Frames come raw or as JPEG.
const RecordSource kImages{kImageRecordContentType, "on the image address", true,
                           kImageRecordJpegContentType};

}  // namespace

FaceDetectService::~FaceDetectService() {
    stop();
    close();
    releaseDetector();
    delete imageReceiver;
    delete regionsSender;
    cameraSenders.reset();
    delete stream;
}

void FaceDetectService::releaseDetector() {
    detector.reset();
}

bool FaceDetectService::_initialize(FaceDetectConfig* config) {
    this->config = config;
    if (!configUsable(config, "The face detection service was given no configuration",
                      "Face detection settings: ", faceDetectConfigProblem))
        return false;
    // A failed initialize may be tried again: what an earlier try made goes.
    releaseDetector();
    cameraSenders.reset();
    delete stream;
    stream = new AQStream(config->brokerAddress.c_str(), config->connectionOptions.c_str());
    if (!stream->connect()) return false;

    // Detection must never run without its cascade or network, so the service does not start.
    return loadDetector();
}

bool FaceDetectService::loadDetector() {
    common::Problem problem;
    detector = makeFaceFinder(*config, problem);
    if (!detector) common::error(problem.message());
    return detector != nullptr;
}

void FaceDetectService::_start() {
    close();  // a drain of an earlier receiver goes before it
    imageReceiver = stream->createReceiver(config->imageAddress.c_str());
    if (config->drainWhileDetecting && !config->everyFrame && !config->pool)
        drainWhileDetecting.reset(new BackgroundDrain(*imageReceiver, [this] { ++skippedFrames; }));
    regionsSender = stream->createSender(config->regionsAddress.c_str());
    if (config->pool)
        cameraSenders.reset(new CameraSenders(
            kMaxPoolCameras, std::chrono::seconds(config->poolSenderIdleSeconds),
            [this](const std::string& sourceId) {
                return stream->createSender(topology::faceTopicAddress(sourceId).c_str());
            }));
}

void FaceDetectService::threadSafeWorker() {
    if (nicerThread != std::this_thread::get_id()) {
        nicerThread = std::this_thread::get_id();
        if (const common::Problem problem = common::makeThisThreadNicer(config->detectionNice))
            common::error("Face detection: " + problem.message() +
                          "; it detects at the nice value of the rest");
    }
    try {
        reportBrokerErrors(brokerErrors, [this] {
            if (cameraSenders) cameraSenders->closeIdle(CameraSenders::Clock::now());
            std::deque<qpid::messaging::Message> arrived(1);
            if (keptFrame) {
                // The newest of what arrived during the last detection: what
                // came since then is a few frames, which the next drain takes.
                arrived[0] = std::move(*keptFrame);
                keptFrame.reset();
            } else {
                if (!imageReceiver->receiver.fetch(arrived[0],
                                                   qpid::messaging::Duration(kFetchTimeoutMs)))
                    return;
                if (!config->everyFrame && !config->pool) takeArrived(arrived);
            }
            // Before decoding, so that a body that does not decode is not sent
            // again; in a pool once detected (detectAndPublish), so that a frame
            // whose detector dies goes to another.
            if (!config->pool) imageReceiver->session->acknowledge(false);
            std::unique_ptr<ImageRecord> imageRecord;
            qpid::messaging::Message* chosen = newestImage(arrived, imageRecord);
            if (chosen) {
                BackgroundDrain::During draining(drainWhileDetecting.get(), keptFrame);
                if (beforeDetection) beforeDetection();
                detectAndPublish(*chosen, imageRecord.get());
            }
            // A frame that yielded no list is not given to another detector either.
            if (config->pool) imageReceiver->session->acknowledge(false);
        });
    } catch (const cv::Exception& e) {
        common::error("Could not detect faces in the image", e);
    } catch (const avro::Exception& e) {
        common::error("Could not encode the face regions", e);
    }
}

// Frames that arrived while the last one was detected are stale: they join
// the one fetched, and only the newest of them is detected. The drain empties
// the subscription on the broker too; of what it takes only the last window's
// worth is kept, for a newest one that does not decode, and the rest goes at once.
void FaceDetectService::takeArrived(std::deque<qpid::messaging::Message>& arrived) {
    const size_t keep = std::max<uint32_t>(1, imageReceiver->receiver.getCapacity());
    drainArrived(*imageReceiver, [&](qpid::messaging::Message& message) {
        arrived.push_back(std::move(message));
        if (arrived.size() <= keep) return;
        arrived.pop_front();
        ++skippedFrames;
    });
}

// The newest body that decodes, with its record; the bodies before it are
// skipped unread, those after it are reported as they fail.
qpid::messaging::Message* FaceDetectService::newestImage(
    std::deque<qpid::messaging::Message>& arrived, std::unique_ptr<ImageRecord>& record) {
    for (size_t i = arrived.size(); i-- > 0;) {
        ArrivedRecord<ImageRecord> image =
            decodeArrived<ImageRecord>(arrived[i], kImages, refusedMessages);
        if (image.record) {
            record = std::move(image.record);
            skippedFrames += i;
            return &arrived[i];
        }
    }
    return nullptr;
}

// The sender of the list: the configured one, or in a pool the one of the
// frame's camera; null for a sourceId that names no camera.
AQSender* FaceDetectService::regionsSenderFor(const std::string& sourceId) {
    if (!config->pool) return regionsSender;
    if (const common::Problem problem = topology::sourceIdProblem(sourceId)) {
        ++refusedMessages;
        common::sayLimited("Face detection pool: frame refused",
                           "Face detection pool: frame refused: " + problem.message());
        return nullptr;
    }
    bool evicted = false;
    AQSender* sender = cameraSenders->senderFor(sourceId, CameraSenders::Clock::now(), &evicted);
    if (evicted)
        common::sayLimited("Face detection pool: more than",
                           "Face detection pool: more than " + std::to_string(kMaxPoolCameras) +
                               " cameras; closed the face topic of the one seen least recently");
    return sender;
}

// Without pool senders every frame counts; with them only those that the
// broker let through under one of their names.
bool FaceDetectService::fromPoolSender(const qpid::messaging::Message& frame) {
    const std::vector<std::string>& senders = config->poolSenders;
    if (!config->pool || senders.empty() ||
        std::find(senders.begin(), senders.end(), frame.getUserId()) != senders.end())
        return true;
    ++refusedMessages;
    common::sayLimited("Face detection pool: frame refused",
                       "Face detection pool: frame refused: sent by " +
                           (frame.getUserId().empty() ? std::string("an unnamed user")
                                                      : "user '" + frame.getUserId() + "'") +
                           ", not one of the pool's senders");
    return false;
}

void FaceDetectService::detectAndPublish(const qpid::messaging::Message& imageMessage,
                                         ImageRecord* imageRecord) {
    if (!detector || !fromPoolSender(imageMessage)) return;
    AQSender* sender = regionsSenderFor(imageRecord->sourceId);
    if (!sender) return;
    UnpackedImage unpacked(imageRecord, imageEncodingFor(imageMessage.getContentType()));
    if (!unpacked.image) {
        common::sayLimited("Could not unpack portable image.", "Could not unpack portable image.");
        return;
    }

    std::unique_ptr<ImageRegionListRecord> regions;
    const auto detectionStart = std::chrono::steady_clock::now();
    try {
        regions.reset(detector->findFaces(unpacked.image));
        detectionTimes.observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - detectionStart)
                .count());
    } catch (const cv::Exception& e) {
        // Still one list for this image: a display that pairs images and lists
        // by order would otherwise draw later images with earlier lists.
        ++failedDetections;
        common::error("Could not detect faces in the image", e);
        if (e.code == cv::Error::StsNoMem) rebuildDetector();
        regions.reset(new ImageRegionListRecord());
        regions->detectorId = "faceDetect0";
    }
    regions->sourceId = imageRecord->sourceId;
    qpid::messaging::Message regionsMessage = packMessage<ImageRegionListRecord>(regions.get());
    regionsMessage.setContentType(kImageRegionsContentType);
    // The list names its frame, and the time of the picture it describes.
    regionsMessage.setCorrelationId(imageMessage.getMessageId());
    regionsMessage.setCreationTime(imageMessage.getCreationTime());
    // In a pool the broker has the frame's acknowledgement before the list
    // leaves: a frame it gives to another detector has had no list yet, so no
    // frame gets two.
    if (config->pool) imageReceiver->session->acknowledge(true);
    sender->sender.send(regionsMessage, false);
    const int64_t now = epochMillis();
    listAges.addCreatedAt(imageMessage.getCreationTime(), now);
    metrics::observeAge(listAgeTimes, imageMessage.getCreationTime(), now);
    ++detectedFrames;
}

// OpenCV's classifier keeps buffers for the largest image it has seen; after
// it ran out of memory a fresh one is the only way back to working.
void FaceDetectService::rebuildDetector() {
    common::warn("Face detection ran out of memory; loading the classifier again");
    releaseDetector();
    if (!loadDetector()) running = false;  // the file went away: nothing can be detected
}

// Joins the drain's thread; a frame it kept was acknowledged, and is skipped.
void FaceDetectService::close() {
    drainWhileDetecting.reset();
    if (keptFrame) ++skippedFrames;
    keptFrame.reset();
}

void FaceDetectService::handleCommandMessage(qpid::messaging::Message&) {}

}  // namespace zanthic
