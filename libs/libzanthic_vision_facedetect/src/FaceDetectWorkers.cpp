// The face detection service with several detecting workers (config->workers
// above 1): their threads, and what each does in one turn.
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "avro/Exception.hh"
#include "qpid/messaging/Duration.h"
#include "zanthic/ArrivedDrain.h"
#include "zanthic/common/logger.h"
#include "zanthic/common/threadNice.h"
#include "zanthic/messageCodec.h"
#include "zanthic/vision/FaceDetectService.h"

namespace zanthic {

void FaceDetectService::startWorkers() {
    if (config->workers <= 1) return;
    workersRunning = true;
    for (std::unique_ptr<Worker>& worker : workers)
        worker->thread = std::thread([this, w = worker.get()] { runWorker(*w); });
}

void FaceDetectService::stopWorkers() {
    workersRunning = false;
    {
        common::MutexLock lock(workMutex);
        workChanged.notifyAll();
    }
    for (std::unique_ptr<Worker>& worker : workers)
        if (worker->thread.joinable()) worker->thread.join();
}

void FaceDetectService::runWorker(Worker& worker) {
    if (const common::Problem problem = common::makeThisThreadNicer(config->detectionNice))
        common::error("Face detection: " + problem.message() +
                      "; it detects at the nice value of the rest");
    while (workersRunning) {
        if (paused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSleepSliceMs));
            continue;
        }
        try {
            parallelStep(worker.finder, worker.brokerErrors);
        } catch (const std::exception& e) {
            common::error("Face detection worker failed", e);
            sleepWhileRunning(kSleepSliceMs * 10);
        }
    }
}

// One turn of a worker: a frame taken and detected, or frames taken from the
// receiver for all, or a wait for either.
void FaceDetectService::parallelStep(std::unique_ptr<FaceFinder>& finder,
                                     BrokerErrorReport& errors) {
    try {
        reportBrokerErrors(errors, [&] {
            if (cameraSenders) {
                common::MutexLock lock(publishMutex);
                cameraSenders->closeIdle(CameraSenders::Clock::now());
            }
            if (config->pool || config->everyFrame)
                everyFrameStep(finder);
            else
                skipStaleStep(finder);
        });
    } catch (const cv::Exception& e) {
        common::error("Could not detect faces in the image", e);
    } catch (const avro::Exception& e) {
        common::error("Could not encode the face regions", e);
    }
}

// True when this worker may use the receiver now; otherwise waits a while
// for a change (a frame taken in, a camera freed) and returns false.
bool FaceDetectService::takeReceiver() {
    common::MutexLock lock(workMutex);
    if (!receiverTaken) {
        receiverTaken = true;
        return true;
    }
    workChanged.waitUntil(workMutex, common::CondVar::Clock::now() +
                                         std::chrono::milliseconds(kFetchTimeoutMs));
    return false;
}

void FaceDetectService::releaseReceiver() {
    common::MutexLock lock(workMutex);
    receiverTaken = false;
    workChanged.notifyAll();
}

namespace {

// Runs release when the scope ends, however it ends.
template <class Release>
class AtExit {
  public:
    explicit AtExit(Release release) : release_(std::move(release)) {}
    ~AtExit() { release_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

  private:
    Release release_;
};

}  // namespace

// Skipping: the frame of the camera whose turn it is, from the intake,
// detected; its list waits for those of the camera's frames taken before it.
// With none waiting, what the receiver has (one fetch, then all that arrived)
// into the intake, acknowledged at once, as the single worker does before
// decoding.
void FaceDetectService::skipStaleStep(std::unique_ptr<FaceFinder>& finder) {
    std::optional<qpid::messaging::Message> frame;
    std::unique_ptr<PublishOrder::Ticket> turn;
    {
        common::MutexLock lock(workMutex);
        std::string camera;
        frame = intake.next(&camera);
        if (frame) turn.reset(new PublishOrder::Ticket(publishOrder.take(camera)));
    }
    if (!frame) {
        if (takeReceiver()) fetchIntoIntake();
        return;
    }
    ArrivedRecord<ImageRecord> image = decodeArrived<ImageRecord>(*frame, kImages, refusedMessages);
    if (!image.record) return;
    if (beforeDetection) beforeDetection();
    detectAndPublish(*frame, image.record.get(), finder, turn.get());
}

void FaceDetectService::fetchIntoIntake() {
    AtExit release([this] { releaseReceiver(); });
    std::vector<qpid::messaging::Message> taken(1);
    if (!imageReceiver->receiver.fetch(taken.front(), qpid::messaging::Duration(kFetchTimeoutMs)))
        return;
    drainArrived(*imageReceiver,
                 [&](qpid::messaging::Message& message) { taken.push_back(std::move(message)); });
    imageReceiver->session->acknowledge(false);
    common::MutexLock lock(workMutex);
    for (qpid::messaging::Message& message : taken) intake.add(std::move(message));
}

// Every frame (in a pool, or keeping the backlog): one frame from the
// receiver, its turn among its camera's taken with it, then detected. It is
// acknowledged alone: in a pool once detected, before its list goes out (or,
// when it yields none, after); otherwise before it is decoded, as the single
// worker does.
void FaceDetectService::everyFrameStep(std::unique_ptr<FaceFinder>& finder) {
    if (!takeReceiver()) return;
    qpid::messaging::Message frame;
    std::unique_ptr<PublishOrder::Ticket> turn;
    {
        AtExit release([this] { releaseReceiver(); });
        if (!imageReceiver->receiver.fetch(frame, qpid::messaging::Duration(kFetchTimeoutMs)))
            return;
        turn.reset(new PublishOrder::Ticket(
            publishOrder.take(peekSourceId(frame).value_or(std::string()))));
    }
    if (!config->pool) imageReceiver->session->acknowledge(frame, false);
    ArrivedRecord<ImageRecord> image = decodeArrived<ImageRecord>(frame, kImages, refusedMessages);
    bool published = false;
    if (image.record) {
        if (beforeDetection) beforeDetection();
        published = detectAndPublish(frame, image.record.get(), finder, turn.get());
    }
    // A frame that yielded no list is not given to another detector either.
    if (config->pool && !published) imageReceiver->session->acknowledge(frame, false);
}

}  // namespace zanthic
