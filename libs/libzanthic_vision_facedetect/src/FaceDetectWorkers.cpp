// The face detection service with several detecting workers (config->workers
// above 1): their threads.
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "zanthic/common/logger.h"
#include "zanthic/common/threadNice.h"
#include "zanthic/vision/FaceDetectService.h"

namespace zanthic {

// The workers list holds one entry fewer than config->workers: with 4, three threads start here
// and the fourth detection runs through threadSafeWorker.
void FaceDetectService::startWorkers() {
    if (config->workers <= 1) return;
    // Must precede the threads, or a quick one would see false and end at once.
    workersRunning = true;
    for (std::unique_ptr<Worker>& worker : workers)
        worker->thread = std::thread([this, w = worker.get()] { runWorker(*w); });
}

// May be called repeatedly, as joined threads are skipped. The flag is cleared before the wake so
// that a woken worker leaves its loop instead of fetching again.
void FaceDetectService::stopWorkers() {
    workersRunning = false;
    if (intake) intake->wake();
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
        // An exception that left the thread's function would terminate the process.
        try {
            detectStep(worker.finder, worker.brokerErrors);
        } catch (const std::exception& e) {
            common::error("Face detection worker failed", e);
            sleepWhileRunning(kSleepSliceMs * 10);
        }
    }
}

}  // namespace zanthic
