#pragma once
// A pooled detector's senders to the cameras' face topics, by sourceId, held
// within bounds whatever ids the frames carry: at most `capacity` are open;
// a new camera beyond them takes the slot of the least recently used one, so
// a burst of unknown ids never locks out a camera that is sending; and a
// sender unused for `idleLimit` is closed. One thread uses it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "zanthic/AQStream.h"

namespace zanthic {

class CameraSenders {
  public:
    using Clock = std::chrono::steady_clock;
    // Opens the sender of one sourceId's face topic (may throw the broker's errors).
    using Open = std::function<AQSender*(const std::string& sourceId)>;

    CameraSenders(size_t capacity, Clock::duration idleLimit, Open open);
    ~CameraSenders();  // closes every sender
    CameraSenders(const CameraSenders&) = delete;
    CameraSenders& operator=(const CameraSenders&) = delete;

    // The sender of sourceId, opened when there is none, marked used at now.
    // evicted, when given, tells whether another camera's sender was closed for it.
    AQSender* senderFor(const std::string& sourceId, Clock::time_point now,
                        bool* evicted = nullptr);
    // Closes the senders unused since now - idleLimit; returns how many.
    size_t closeIdle(Clock::time_point now);
    size_t size() const { return senders.size(); }
    bool holds(const std::string& sourceId) const { return senders.count(sourceId) != 0; }

  private:
    struct Entry {
        AQSender* sender;
        Clock::time_point lastUsed;
    };
    void closeEntry(std::map<std::string, Entry>::iterator it);

    size_t capacity;
    Clock::duration idleLimit;
    Open open;
    std::map<std::string, Entry> senders;
};

}  // namespace zanthic
