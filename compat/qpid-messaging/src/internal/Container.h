#pragma once
// The one proton::container of the process, running on its own thread from
// first use until the process ends. Every Proton call on a connection runs
// on that thread, through the connection's work queue.
#include <proton/container.hpp>
#include <proton/duration.hpp>

#include <chrono>
#include <memory>
#include <thread>

namespace qpid {
namespace messaging {
namespace internal {

// Seconds, as the settings give them, as a Proton duration.
inline proton::duration millis(double seconds) {
    return proton::duration(static_cast<proton::duration::numeric_type>(seconds * 1000));
}

class Container {
  public:
    static Container& instance();
    proton::container& get() { return *container_; }

    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container();

    // How long the process end waits for the container to close what is still
    // open; then the process ends at once, with the status exit() was given.
    static constexpr std::chrono::seconds kStopTimeout{5};

  private:
    struct Running;  // shared with the thread, which says there when it ended

    Container();
    std::unique_ptr<proton::container> container_;
    std::shared_ptr<Running> running_;
    std::thread thread_;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
