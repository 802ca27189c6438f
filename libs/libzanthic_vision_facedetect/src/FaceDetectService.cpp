#include "zanthic/vision/FaceDetectService.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "avro/Exception.hh"
#include "opencv_legacy/haarCascade.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/common/threadNice.h"
#include "zanthic/messageCodec.h"
#include "zanthic/topology.h"
#include "zanthic/vision/FrameIntake.h"
#include "zanthic/vision/imageUtils.h"

namespace zanthic {

const RecordSource FaceDetectService::kImages{kImageRecordContentType, "on the image address", true,
                                              kImageRecordJpegContentType};

FaceDetectService::~FaceDetectService() {
    stop();
    close();
    releaseDetector();
    closeLinks();
    stream.reset();
}

void FaceDetectService::releaseDetector() {
    stopWorkers();
    detector.reset();
    workers.clear();
}

bool FaceDetectService::_initialize(FaceDetectConfig* config) {
    this->config = config;
    if (!configUsable(config, "The face detection service was given no configuration",
                      "Face detection settings: ", faceDetectConfigProblem))
        return false;
    // A failed initialize may be tried again: what an earlier try made goes.
    releaseDetector();
    cameraSenders.reset();
    stream.reset();
    stream = std::make_unique<AQStream>(config->brokerAddress.c_str(),
                                        config->connectionOptions.c_str());
    if (!stream->connect()) return false;

    // Detection must never run without its cascade or network, so the service does not start.
    if (!loadDetector(detector)) return false;
    workers.clear();
    for (int32_t i = 1; i < config->workers; ++i) {
        workers.push_back(std::make_unique<Worker>());
        if (!loadDetector(workers.back()->finder)) return false;
    }
    if (config->workers > 1) {
        // Frames in parallel scale better than OpenCV's threads within one:
        // each detection gets its share of the cores.
        const int cores = usableCores();
        cv::setNumThreads(config->opencvThreads > 0 ? config->opencvThreads
                                                    : std::max(1, cores / config->workers));
    }
    return true;
}

bool FaceDetectService::loadDetector(std::unique_ptr<FaceFinder>& finder) {
    common::Problem problem;
    finder = makeFaceFinder(*config, problem);
    if (!finder) common::error(problem.message());
    return finder != nullptr;
}

void FaceDetectService::_start() {
    close();
    closeLinks();  // those of an earlier start, before the new ones
    imageReceiver.reset(stream->createReceiver(config->imageAddress.c_str()));
    intake =
        makeDetectorIntake(*config, *imageReceiver, kFetchTimeoutMs, [this] { ++skippedFrames; });
    regionsSender.reset(stream->createSender(config->regionsAddress.c_str()));
    if (config->pool)
        cameraSenders = std::make_unique<CameraSenders>(
            kMaxPoolCameras, std::chrono::seconds(config->poolSenderIdleSeconds),
            [this](const std::string& sourceId) {
                return stream->createSender(topology::faceTopicAddress(sourceId).c_str());
            });
    startWorkers();
}

void FaceDetectService::threadSafeWorker() {
    if (nicerThread != std::this_thread::get_id()) {
        nicerThread = std::this_thread::get_id();
        if (const common::Problem problem = common::makeThisThreadNicer(config->detectionNice))
            common::error("Face detection: " + problem.message() +
                          "; it detects at the nice value of the rest");
    }
    detectStep(detector, brokerErrors);
}

void FaceDetectService::detectStep(std::unique_ptr<FaceFinder>& finder, BrokerErrorReport& errors) {
    try {
        reportBrokerErrors(errors, [&] {
            if (cameraSenders) {
                common::MutexLock lock(publishMutex);
                cameraSenders->closeIdle(CameraSenders::Clock::now());
            }
            std::optional<IntakeFrame> frame = intake->next();
            if (!frame) return;
            ArrivedRecord<ImageRecord> image =
                decodeArrived<ImageRecord>(frame->message, kImages, refusedMessages);
            bool published = false;
            if (image.record) {
                BackgroundDrain::During draining(intake->drainDuringDetection());
                if (beforeDetection) beforeDetection();
                published = detectAndPublish(*frame, *image.record, finder);
            }
            intake->detected(frame->message, published);
        });
    } catch (const cv::Exception& e) {
        common::error("Could not detect faces in the image", e);
    } catch (const avro::Exception& e) {
        common::error("Could not encode the face regions", e);
    }
}

// The sender of the list: the configured one, or in a pool the one of the
// frame's camera; null for a sourceId that names no camera.
AQSender* FaceDetectService::regionsSenderFor(const std::string& sourceId) {
    if (!config->pool) return regionsSender.get();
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
// broker let through under one of their names: a camera's own user for a
// camera given one, one of the plain users for any other. The sourceId is
// the record's (its first field, as decoded).
bool FaceDetectService::fromPoolSender(const qpid::messaging::Message& frame) {
    const std::vector<std::string>& senders = config->poolSenders;
    const auto& cameras = config->poolCameraSenders;
    if (!config->pool || (senders.empty() && cameras.empty())) return true;
    const std::string& user = frame.getUserId();
    const std::string sentBy =
        user.empty() ? std::string("an unnamed user") : "user '" + user + "'";
    const std::optional<std::string> sourceId = peekSourceId(frame);
    const auto camera = sourceId ? cameras.find(*sourceId) : cameras.end();
    std::string why;
    if (camera != cameras.end()) {
        if (user == camera->second) return true;
        why = "camera '" + camera->first + "' sent by " + sentBy + ", not its own sender";
    } else {
        if (std::find(senders.begin(), senders.end(), user) != senders.end()) return true;
        why = "sent by " + sentBy + ", not one of the pool's senders";
    }
    ++refusedMessages;
    ++refusedSenders;
    common::sayLimited("Face detection pool: frame refused",
                       "Face detection pool: frame refused: " + why);
    return false;
}

bool FaceDetectService::detectAndPublish(IntakeFrame& frame, ImageRecord& imageRecord,
                                         std::unique_ptr<FaceFinder>& finder) {
    qpid::messaging::Message& imageMessage = frame.message;
    if (!finder || !fromPoolSender(imageMessage)) return false;
    AQSender* sender = nullptr;
    {
        common::MutexLock lock(publishMutex);
        sender = regionsSenderFor(imageRecord.sourceId);
    }
    if (!sender) return false;
    UnpackedImage unpacked(&imageRecord, imageEncodingFor(imageMessage.getContentType()));
    if (!unpacked.image) {
        common::sayLimited("Could not unpack portable image.", "Could not unpack portable image.");
        return false;
    }

    std::unique_ptr<ImageRegionListRecord> regions;
    const auto detectionStart = std::chrono::steady_clock::now();
    try {
        regions.reset(finder->findFaces(unpacked.image));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - detectionStart)
                .count();
        common::MutexLock lock(publishMutex);
        detectionTimes.observe(seconds);
    } catch (const cv::Exception& e) {
        // Still one list for this image: a display that pairs images and lists
        // by order would otherwise draw later images with earlier lists.
        ++failedDetections;
        common::error("Could not detect faces in the image", e);
        if (e.code == cv::Error::StsNoMem) rebuildDetector(finder);
        regions.reset(new ImageRegionListRecord());
        regions->detectorId = topology::kDefaultDetectorId;
    }
    regions->sourceId = imageRecord.sourceId;
    qpid::messaging::Message regionsMessage = packMessage<ImageRegionListRecord>(regions.get());
    regionsMessage.setContentType(kImageRegionsContentType);
    // The list names its frame, and the time of the picture it describes.
    regionsMessage.setCorrelationId(imageMessage.getMessageId());
    regionsMessage.setCreationTime(imageMessage.getCreationTime());
    if (frame.turn) frame.turn->waitTurn();
    common::MutexLock lock(publishMutex);
    // Asked again: while this frame was detected, another worker's camera may
    // have taken the slot of this one's sender.
    sender = regionsSenderFor(imageRecord.sourceId);
    if (!sender) return false;
    // In a pool the frame is acknowledged here, before its list leaves.
    intake->beforeList(imageMessage);
    sender->sender.send(regionsMessage, false);
    if (frame.turn) frame.turn->done();
    const int64_t now = epochMillis();
    listAges.addCreatedAt(imageMessage.getCreationTime(), now);
    metrics::observeAge(listAgeTimes, imageMessage.getCreationTime(), now);
    ++detectedFrames;
    sourceCounts.count(imageRecord.sourceId);
    return true;
}

// OpenCV's classifier keeps buffers for the largest image it has seen; after
// it ran out of memory a fresh one is the only way back to working.
void FaceDetectService::rebuildDetector(std::unique_ptr<FaceFinder>& finder) {
    common::warn("Face detection ran out of memory; loading the classifier again");
    finder.reset();
    if (!loadDetector(finder)) running = false;  // the file went away: nothing can be detected
}

// Joins the workers' and the drain's threads; the frames still waiting were
// acknowledged, and are skipped.
void FaceDetectService::close() {
    stopWorkers();
    intake.reset();
}

// Closes and releases the links of a start (a dead connection took them with it).
void FaceDetectService::closeLinks() {
    stopWorkers();   // they use the links
    intake.reset();  // it uses the receiver
    cameraSenders.reset();
    try {
        if (imageReceiver) imageReceiver->receiver.close();
    } catch (const qpid::messaging::MessagingException&) {
    }
    try {
        if (regionsSender) regionsSender->sender.close();
    } catch (const qpid::messaging::MessagingException&) {
    }
    imageReceiver.reset();
    regionsSender.reset();
}

}  // namespace zanthic
