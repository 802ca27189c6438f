#pragma once
// What both displays (the window and the web feed) do with what arrives:
// images and region lists join one FramePairing, and the newest image whose
// list has come goes out rebuilt, with its list.
//
// An image waits as the message it came in, and is decoded and rebuilt only
// when it is shown: a camera that outruns detection sends many more images
// than ever get a list, and those cost a copy each and no decoding. An image
// without a message-id is rebuilt at once, since it pairs by order: one that
// is no image must not take the place of another's list. The pairing's byte
// budget counts each image's body.
//
// Threads: one thread at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qpid/messaging/Message.h"
#include "zanthic/ArrivedRecord.h"
#include "zanthic/records.h"
#include "zanthic/vision/FramePairing.h"
#include "zanthic/vision/imageUtils.h"

namespace zanthic {

class PairingIntake {
  public:
    using Clock = std::chrono::steady_clock;

    struct WaitingImage {
        qpid::messaging::Message message;         // until rebuilt
        std::unique_ptr<UnpackedImage> unpacked;  // set once rebuilt
        int64_t creationTime = 0;
    };
    using Pairing = FramePairing<WaitingImage, std::unique_ptr<ImageRegionListRecord>>;

    struct Shown {
        std::unique_ptr<UnpackedImage> image;  // never null
        // Null when the list did not decode: the image goes without circles.
        std::unique_ptr<ImageRegionListRecord> list;
        int64_t creationTime = 0;  // the image's
        bool paired = true;        // false: shown without waiting longer for its list
    };

    // The pairing's limits from a configuration's figures, each at least 1
    // and the bytes at most what this machine can address.
    static Pairing::Limits limits(int32_t frames, int32_t ms, int64_t bytes);

    // refused counts the messages refused for their content type or body.
    PairingIntake(Pairing::Limits limits, std::atomic<uint64_t>& refused)
        : pairing_(limits), refused_(refused) {}

    // An image message as it came; it is moved away.
    void addImage(qpid::messaging::Message& message, Clock::time_point now);
    // A list message; one that does not decode still pairs, without circles.
    void addList(qpid::messaging::Message& message, Clock::time_point now);
    // The newest image whose list has come, rebuilt, with its list; older
    // images go unseen. None when no image has its list, or when the newest
    // that has is no image after all (said in a line; it goes with its list).
    std::optional<Shown> takeNewest();
    // The newest image with an id that came at or before cutoff, rebuilt,
    // without a list (FramePairing::takeNewestUnpaired): call takeNewest first.
    std::optional<Shown> takeNewestUnpaired(Clock::time_point cutoff);

    Pairing& pairing() { return pairing_; }

  private:
    std::optional<Shown> rebuilt(std::optional<Pairing::Pair> pair, bool paired);

    Pairing pairing_;
    std::atomic<uint64_t>& refused_;
};

}  // namespace zanthic
