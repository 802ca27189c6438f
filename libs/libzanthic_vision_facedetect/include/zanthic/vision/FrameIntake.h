#pragma once
// The frames a detector that skips stale ones holds between detections, by
// camera. Of a camera's frames that carry a message-id only the newest waits
// (each older one is skipped); frames without one each wait, in arrival
// order, since a peer can pair their lists with them only by order. next()
// serves the cameras in turn, so a camera that sends more frames gets no
// more detections than another that keeps up a frame a turn.
//
// The camera of a frame is the sourceId at the head of its body (Avro writes
// the record's first field first), read without decoding the image: the
// image is decoded only when its frame is served.
//
// Bounds, so that made-up sourceIds cannot make it hold many pictures: at
// most kMaxSources cameras wait apart (more than one detector on one topic
// serves in turn); frames of any further one, and bodies whose sourceId
// cannot be read, wait under one shared key. At most kMaxIdless id-less
// frames wait in all; beyond them the camera's own oldest goes, or the new
// one when it has none (said, and counted as skipped), as the broker's queue
// bound would drop them. So it holds at most kMaxSources + 1 + kMaxIdless frames.
//
// Threads: one at a time (the worker, or the drain's thread while the worker
// detects; the drain's begin and end order them). onSkipped may run on either.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "qpid/messaging/Message.h"

namespace zanthic {

// The sourceId at the head of an image record's body, or nothing when the
// body does not start with a string of 1 to kMaxSourceIdLength bytes.
std::optional<std::string> peekSourceId(const qpid::messaging::Message& frame);

class FrameIntake {
  public:
    static constexpr size_t kMaxSources = 32;
    static constexpr size_t kMaxIdless = 32;

    // Runs once for each frame that goes unread.
    explicit FrameIntake(std::function<void()> onSkipped);

    void add(qpid::messaging::Message frame);
    // The oldest waiting frame of the camera whose turn it is.
    std::optional<qpid::messaging::Message> next();
    // The same, with the key its camera waited under (its sourceId, or the
    // key shared by those not told apart) in *key.
    std::optional<qpid::messaging::Message> next(std::string* key);
    bool empty() const { return turns.empty(); }
    size_t size() const { return held; }
    // Drops every waiting frame (each counted as skipped).
    void clear();

  private:
    struct Waiting {
        std::deque<qpid::messaging::Message> frames;  // arrival order, at most one with an id
    };
    std::string keyOf(const qpid::messaging::Message& frame) const;
    void dropIdlessFor(Waiting& camera, bool& keepIncoming);

    std::function<void()> onSkipped;
    std::map<std::string, Waiting> waiting;
    std::deque<std::string> turns;  // cameras with frames, next first
    size_t held = 0;
    size_t idless = 0;
};

}  // namespace zanthic
