#pragma once
// Service base: lifecycle flags, one worker thread and the run loop that calls
// the service's worker over and over.
//
// Threads: initialize/start (and so _initialize/_start) run on the controlling
// thread; threadSafeWorker and close run only on the worker thread. The flags
// are atomic so that stop/pause/resume may come from any thread; those three
// also wake the worker's sleeps (stopFlag()), so that it sees them at once.
//
// Exception boundary: the run loop catches whatever escapes threadSafeWorker or
// close, reports it through the logger and goes on, backing off when the worker
// fails call after call. reportBrokerErrors is the workers' boundary for broker
// errors: it turns one into a line and a pause.
//
// The protected part holds what the workers share: a sleep that ends when the
// service stops, the report of broker errors, a typed fetch and the check of
// a configuration.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "qpid/messaging/Duration.h"
#include "qpid/messaging/Message.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/AQStream.h"
#include "zanthic/ArrivedRecord.h"
#include "zanthic/BrokerErrorReport.h"
#include "zanthic/common/Problem.h"
#include "zanthic/common/StopFlag.h"
#include "zanthic/common/logger.h"
#include "zanthic/records.h"

namespace zanthic {

template <class Config>
class AQService {
  public:
    static constexpr const char* kStartCommandLine = "Zanthic Service received Start Command";

    std::atomic<bool> initialized{false};
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    // The run loop's thread; a start after the loop ended joins the old one
    // before it makes the next, so restarts leave no thread behind.
    std::unique_ptr<std::thread> workerThread;

    virtual void threadSafeWorker() = 0;
    virtual bool _initialize(Config* config) = 0;
    virtual void close() = 0;
    virtual void _start() {}

    bool initialize(Config* config) {
        if (initialized) return true;
        common::info("Service Initializing.");
        initialized = _initialize(config);
        return initialized;
    }

    // Starts the run loop, logging why: by default that a START came; a
    // program that starts its service itself says so in its own words.
    void start(const std::string& why = kStartCommandLine) {
        if (!initialized || running) return;
        common::info(why);
        releaseWorker();  // a loop that ended by itself (running went false) has gone or is going
        _start();
        stopFlag_.reset();
        running = true;
        try {
            workerThread.reset(new std::thread(&AQService<Config>::runLoop, this));
        } catch (...) {
            running = false;
            throw;
        }
    }

    // Ends the run loop after the current worker call and waits for it, unless
    // called from the worker itself. A worker blocked without a time-out delays it.
    void stop() {
        running = false;
        stopFlag_.stop();
        joinWorker();
    }
    void pause() {
        paused = true;
        stopFlag_.wake();
    }
    void resume() {
        paused = false;
        stopFlag_.wake();
    }

    // Acts on a command from the service's command queue: START starts the
    // service (or resumes it when paused), PAUSE and RESUME pause and resume
    // its worker, STOP ends its run loop as stop() does. Returns false after
    // STOP, true otherwise. Called on the controlling thread.
    bool command(ServiceCommand which) {
        switch (which) {
            case START:
                if (running && paused) resume();
                if (!running) start();
                return true;
            case PAUSE:
                pause();
                return true;
            case RESUME:
                resume();
                return true;
            case STOP:
                stop();
                return false;
        }
        return true;
    }

    static void runLoop(AQService<Config>* service) {
        FailurePacing pacing;
        while (service->running) {
            if (service->paused) {
                service->stopFlag_.wait(
                    [service] { return !service->running || !service->paused; });
                continue;
            }
            try {
                service->threadSafeWorker();
                pacing.succeeded();
            } catch (const std::exception& e) {
                pacing.failed(*service, &e);
            } catch (...) {
                pacing.failed(*service, nullptr);
            }
        }
        common::info("Zanthic Service Closing");
        try {
            service->close();
        } catch (const std::exception& e) {
            common::error("Service close failed", e);
        } catch (...) {
            common::error("Service close failed with an unknown exception");
        }
    }

  protected:
    // How long a worker that looks at the flags itself (rather than sleeping
    // in sleepWhileRunning) waits between two looks.
    static constexpr long kSleepSliceMs = 10;
    // How long a worker pauses after a broker error, so that a dead
    // connection is not polled hot.
    static constexpr long kBrokerErrorPauseMs = 1000;

    AQService() = default;
    // Not virtual: services are never destroyed through the base. Stop a
    // started service before destroying it.
    ~AQService() {
        running = false;
        stopFlag_.stop();
        releaseWorker();
    }
    AQService(const AQService&) = delete;
    AQService& operator=(const AQService&) = delete;

    // Sleeps ms milliseconds, and returns as soon as the service is stopped
    // or paused: the run loop then has the say. Returns at once when the
    // service is not running. True when the whole time was slept.
    bool sleepWhileRunning(long ms) const {
        if (!running || paused) return false;
        return stopFlag_.waitFor(std::chrono::milliseconds(ms),
                                 [this] { return !running || paused; });
    }

    // Set by stop() and cleared by start(): waits of the service's own (a
    // capture's open, a wait for a reply) end at it; pause() and resume()
    // wake them to look at their condition again.
    common::StopFlag& stopFlag() const { return stopFlag_; }

    // Runs work(). A broker error that leaves it is said through report and
    // followed by a pause of kBrokerErrorPauseMs while the service runs.
    // Returns false after such an error; other exceptions pass.
    template <class Work>
    bool reportBrokerErrors(BrokerErrorReport& report, Work&& work) {
        try {
            work();
            return true;
        } catch (const qpid::messaging::MessagingException& e) {
            report.failed(e.what());
            sleepWhileRunning(kBrokerErrorPauseMs);
            return false;
        }
    }

    // The typed fetch: the next message of from within timeout, in message
    // (which holds it while the record is used), read as a Record of source
    // (Arrival::none when nothing came). Acknowledges nothing: each service
    // acknowledges its session where it has taken what it needs. A broker
    // error passes to the caller, for reportBrokerErrors.
    template <class Record>
    static ArrivedRecord<Record> fetchRecord(AQReceiver& from, qpid::messaging::Duration timeout,
                                             qpid::messaging::Message& message,
                                             const RecordSource& source,
                                             std::atomic<uint64_t>& refused) {
        if (!from.receiver.fetch(message, timeout)) return {};
        return decodeArrived<Record>(message, source, refused);
    }

    // Whether _initialize was given a configuration that problemOf (when
    // given) finds nothing wrong with; logs missing, or problemLead followed
    // by the problem, as an error otherwise.
    static bool configUsable(const Config* config, const std::string& missing,
                             const std::string& problemLead,
                             common::Problem (*problemOf)(const Config&) = nullptr) {
        if (!config) {
            common::error(missing);
            return false;
        }
        const common::Problem problem = problemOf ? problemOf(*config) : common::Problem();
        if (!problem) return true;
        common::error(problemLead + problem.message());
        return false;
    }

  private:
    // Waits for the run loop's thread to end, unless called on it.
    void joinWorker() {
        if (workerThread && workerThread->joinable() &&
            workerThread->get_id() != std::this_thread::get_id())
            workerThread->join();
    }

    // joinWorker, and on the worker itself (a start or the end from inside
    // a worker call) lets the thread go on alone: the thread is dropped next.
    void releaseWorker() {
        joinWorker();
        if (workerThread && workerThread->joinable()) workerThread->detach();
    }

    mutable common::StopFlag stopFlag_;

    // Reports worker failures and, after a few in a row, waits between calls
    // (doubling up to about 1 s) so a failing worker neither floods the console
    // nor burns a core.
    class FailurePacing {
      public:
        static constexpr int kReportedInARow = 3;
        static constexpr long kFirstBackoffMs = 10;
        static constexpr long kMaxBackoffMs = 1000;

        void succeeded() {
            if (failures_ > kReportedInARow) {
                common::info("Service worker recovered after " + std::to_string(failures_) +
                             " failures in a row");
            }
            failures_ = 0;
            backoffMs_ = 0;
        }

        void failed(AQService<Config>& service, const std::exception* e) {
            ++failures_;
            if (failures_ <= kReportedInARow) {
                if (e)
                    common::error("Service worker failed", *e);
                else
                    common::error("Service worker failed with an unknown exception");
            }
            if (failures_ < kReportedInARow) return;
            if (failures_ == kReportedInARow) {
                common::warn("Service worker keeps failing; retrying with a back-off of up to " +
                             std::to_string(kMaxBackoffMs) + " ms");
            }
            backoffMs_ =
                backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, kMaxBackoffMs);
            service.sleepWhileRunning(backoffMs_);
        }

      private:
        int failures_ = 0;
        long backoffMs_ = 0;
    };
};

}  // namespace zanthic
