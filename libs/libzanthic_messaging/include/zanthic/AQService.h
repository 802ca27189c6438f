#pragma once
// Service base: lifecycle flags, one worker thread and the run loop that calls
// the service's worker over and over.
//
// Threads: initialize/start (and so _initialize/_start) run on the controlling
// thread; threadSafeWorker and close run only on the worker thread. The flags
// are atomic so that stop/pause/resume may come from any thread.
//
// Exception boundary: the run loop catches whatever escapes threadSafeWorker or
// close, reports it through the logger and goes on, backing off when the worker
// fails call after call.
#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include "qpid/messaging/Message.h"
#include "zanthic/common/logger.h"
#include "zanthic/records.h"

namespace zanthic {

template <class Config>
class AQService {
  public:
    std::atomic<bool> initialized{false};
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    boost::thread* workerThread = nullptr;

    virtual void threadSafeWorker() = 0;
    virtual bool _initialize(Config* config) = 0;
    virtual void close() = 0;
    virtual void handleCommandMessage(qpid::messaging::Message& message) = 0;
    virtual void _start() {}

    bool initialize(Config* config) {
        if (initialized) return true;
        common::info("Service Initializing.");
        initialized = _initialize(config);
        return initialized;
    }

    void start() {
        if (!initialized || running) return;
        common::info("Zanthic Service received Start Command");
        _start();
        running = true;
        try {
            workerThread = new boost::thread(boost::bind(&AQService<Config>::runLoop, this));
        } catch (...) {
            running = false;
            throw;
        }
    }

    // Ends the run loop after the current worker call and waits for it, unless
    // called from the worker itself. A worker blocked without a time-out delays it.
    void stop() {
        running = false;
        if (workerThread && workerThread->get_id() != boost::this_thread::get_id() &&
            workerThread->joinable()) {
            workerThread->join();
        }
    }
    void pause() { paused = true; }
    void resume() { paused = false; }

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
                sleepMs(10);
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
    AQService() = default;
    // Not virtual: services are never destroyed through the base. Stop a
    // started service before destroying it.
    ~AQService() { delete workerThread; }
    AQService(const AQService&) = delete;
    AQService& operator=(const AQService&) = delete;

  private:
    static void sleepMs(long ms) {
        boost::this_thread::sleep(boost::posix_time::microsec_clock::universal_time() +
                                  boost::posix_time::microseconds(ms * 1000));
    }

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
            // Sleep in 10 ms steps so that stop and pause are seen promptly.
            for (long slept = 0; slept < backoffMs_ && service.running && !service.paused;
                 slept += 10) {
                sleepMs(10);
            }
        }

      private:
        int failures_ = 0;
        long backoffMs_ = 0;
    };
};

}  // namespace zanthic
