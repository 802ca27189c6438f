#include "internal/Container.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "internal/Mutex.h"

namespace qpid {
namespace messaging {
namespace internal {

struct Container::Running {
    Mutex mutex;
    CondVar ended;
    bool running GUARDED_BY(mutex) = true;
};

namespace {

// The status exit() was given, for an end that cannot wait for the container.
int exitStatus = 0;

extern "C" void rememberExitStatus(int status, void*) {
    exitStatus = status;
}

}  // namespace

Container& Container::instance() {
    static Container container;
    // Registered after the container, so it runs before the container's destructor.
    static const bool statusKept = on_exit(rememberExitStatus, nullptr) == 0;
    (void)statusKept;
    return container;
}

Container::Container()
    : container_(new proton::container("qpid-messaging")), running_(std::make_shared<Running>()) {
    container_->auto_stop(false);  // keep running between connections
    thread_ = std::thread([container = container_.get(), running = running_] {
        try {
            container->run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qpid-messaging: the container thread ended: %s\n", e.what());
        }
        MutexLock lock(running->mutex);
        running->running = false;
        running->ended.notifyAll();
    });
}

// Stopping closes what is still open, and every connection sees its final
// event. A peer that never answers, or a reconnect still pending, must not
// keep the process from ending: after a while the process ends at once, with
// the status exit() was given. The container's thread is still running then,
// so nothing that follows the exit (the other static destructors, the
// libraries' own clean-up) may run under it.
Container::~Container() {
    container_->stop();
    bool ended;
    {
        const auto deadline = CondVar::Clock::now() + kStopTimeout;
        MutexLock lock(running_->mutex);
        while (running_->running && running_->ended.waitUntil(running_->mutex, deadline)) {
        }
        ended = !running_->running;
    }
    if (ended) {
        thread_.join();
        return;
    }
    std::fprintf(stderr, "qpid-messaging: the container did not stop in time; exiting anyway\n");
    std::fflush(nullptr);
    _exit(exitStatus);
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
