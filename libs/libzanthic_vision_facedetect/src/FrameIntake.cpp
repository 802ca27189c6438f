/*
 * Holds fetched frames until they can be detected, dropping stale ones and serving the cameras in
 * turn. add files a frame under its camera's key and next takes the oldest frame of the camera
 * whose turn it is. Between calls, each key in waiting has at least one frame and stands exactly
 * once in turns, while held and idless count the frames over all cameras. Nothing here locks, so
 * calls must not overlap.
 */
#include "zanthic/vision/FrameIntake.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "zanthic/common/limitedOutput.h"
#include "zanthic/topology.h"

namespace zanthic {
namespace {

// The key of the frames whose camera is not told apart.
const char kSharedKey[] = "";

bool hasId(const qpid::messaging::Message& frame) {
    return !frame.getMessageId().empty();
}

}  // namespace

// Reads the sourceId from the start of the encoded body without decoding the record. Returns
// nullopt for a length that is out of range, runs past the body or takes more than two bytes.
std::optional<std::string> peekSourceId(const qpid::messaging::Message& frame) {
    const auto* body = reinterpret_cast<const unsigned char*>(frame.getContentPtr());
    const size_t size = frame.getContentSize();
    // The length: a zigzag varint, which for 1 to 64 takes one or two bytes.
    uint64_t raw = 0;
    size_t at = 0;
    for (int shift = 0; at < size && at < 2; shift += 7) {
        const unsigned char byte = body[at++];
        raw |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            // Undoes the zigzag: byte 0x08 gives raw 8 and length 4; bytes 0x80 0x01 give raw 128
            // and length 64. An odd raw is a negative length and is refused below.
            const int64_t length = int64_t(raw >> 1) ^ -int64_t(raw & 1);
            if (length < 1 || length > int64_t(topology::kMaxSourceIdLength) ||
                size - at < size_t(length))
                return std::nullopt;
            return std::string(reinterpret_cast<const char*>(body + at), size_t(length));
        }
    }
    return std::nullopt;
}

// The callback is called without a check, so it must not be empty.
FrameIntake::FrameIntake(std::function<void()> onSkipped) : onSkipped(std::move(onSkipped)) {}

std::string FrameIntake::keyOf(const qpid::messaging::Message& frame) const {
    std::optional<std::string> sourceId = peekSourceId(frame);
    if (!sourceId) return kSharedKey;
    // A camera that already waits keeps its key even at the limit; only newcomers then share one,
    // which bounds the map.
    if (waiting.count(*sourceId) || waiting.size() < kMaxSources) return *sourceId;
    return kSharedKey;
}

// Makes room for one more id-less frame: the camera's oldest goes, or the
// incoming one when the camera holds none.
void FrameIntake::dropIdlessFor(Waiting& camera, bool& keepIncoming) {
    common::sayLimited("Face detection: frames without a message-id",
                       "Face detection: frames without a message-id come faster than they are "
                       "detected; skipped the oldest");
    auto oldest = std::find_if(camera.frames.begin(), camera.frames.end(),
                               [](const qpid::messaging::Message& f) { return !hasId(f); });
    if (oldest == camera.frames.end()) {
        keepIncoming = false;
    } else {
        camera.frames.erase(oldest);
        --held;
        --idless;
    }
    onSkipped();
}

void FrameIntake::add(qpid::messaging::Message frame) {
    const std::string key = keyOf(frame);
    auto [it, isNew] = waiting.try_emplace(key);
    Waiting& camera = it->second;
    bool keep = true;
    if (hasId(frame)) {
        // Only the newest frame with an id waits: the one before it is stale.
        auto older = std::find_if(camera.frames.begin(), camera.frames.end(), hasId);
        if (older != camera.frames.end()) {
            camera.frames.erase(older);
            --held;
            onSkipped();
        }
    } else if (idless >= kMaxIdless) {
        dropIdlessFor(camera, keep);
    }
    if (keep) {
        if (!hasId(frame)) ++idless;
        camera.frames.push_back(std::move(frame));
        ++held;
    }
    // Only a key added just now can be empty here, when its sole frame was refused. It has no turn
    // yet, so erasing the entry is enough.
    if (camera.frames.empty()) {
        waiting.erase(it);
    } else if (isNew) {
        turns.push_back(key);
    }
}

std::optional<qpid::messaging::Message> FrameIntake::next() {
    std::string key;
    return next(&key);
}

std::optional<qpid::messaging::Message> FrameIntake::next(std::string* servedKey) {
    if (turns.empty()) return std::nullopt;
    const std::string key = std::move(turns.front());
    turns.pop_front();
    *servedKey = key;
    // The lookup is not checked because a key in turns has an entry in waiting.
    auto it = waiting.find(key);
    Waiting& camera = it->second;
    qpid::messaging::Message frame = std::move(camera.frames.front());
    camera.frames.pop_front();
    --held;
    if (!hasId(frame)) --idless;
    // A camera with frames left goes to the back: with three frames from A and one from B, the
    // order is A, B, A, A.
    if (camera.frames.empty())
        waiting.erase(it);
    else
        turns.push_back(key);
    return frame;
}

// Reports each dropped frame as skipped, so held must be read before it is reset.
void FrameIntake::clear() {
    for (size_t i = 0; i < held; ++i) onSkipped();
    waiting.clear();
    turns.clear();
    held = 0;
    idless = 0;
}

}  // namespace zanthic
