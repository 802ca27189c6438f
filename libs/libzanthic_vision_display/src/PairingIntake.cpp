#include "zanthic/vision/PairingIntake.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "zanthic/common/limitedOutput.h"
#include "zanthic/messageCodec.h"
#include "zanthic/topology.h"

namespace zanthic {
namespace {

// A message that says it is something else than what its address carries,
// or whose body is not bytes, is refused (and counted); one without a content
// type is read.
const RecordSource kImages{kImageRecordContentType,
                           std::string("where ") + kImageRecordContentType + " belongs", true,
                           kImageRecordJpegContentType};
// A list that does not decode still pairs with its image, which is then shown
// without circles; only the decoder's line says so.
const RecordSource kLists{kImageRegionsContentType,
                          std::string("where ") + kImageRegionsContentType + " belongs", false};

// The image of message, decoded and rebuilt, or null (said in a line).
std::unique_ptr<UnpackedImage> rebuild(qpid::messaging::Message& message,
                                       std::atomic<uint64_t>& refused) {
    ArrivedRecord<ImageRecord> record = decodeArrived<ImageRecord>(message, kImages, refused);
    if (!record.record) return nullptr;
    const ImageEncoding encoding = imageEncodingFor(message.getContentType());
    auto unpacked = std::make_unique<UnpackedImage>(record.record.get(), encoding);
    if (unpacked->image) {
        // Kept, so that a picture with nothing to draw on it can be passed on as it came.
        if (encoding == ImageEncoding::jpeg) unpacked->jpeg = std::move(record.record->data);
        return unpacked;
    }
    common::sayLimited("Could not unpack portable image.", "Could not unpack portable image.");
    return nullptr;
}

}  // namespace

PairingIntake::Pairing::Limits PairingIntake::limits(int32_t frames, int32_t ms, int64_t bytes) {
    Pairing::Limits limits;
    limits.maxImages = static_cast<size_t>(std::max(1, frames));
    limits.maxAge = std::chrono::milliseconds(std::max(1, ms));
    limits.maxBytes = static_cast<size_t>(
        std::clamp<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(1, bytes)), 1, SIZE_MAX));
    return limits;
}

void PairingIntake::addImage(qpid::messaging::Message& message, Clock::time_point now) {
    if (!acceptsBody(message, kImages, refused_)) return;
    const std::string id = message.getMessageId();
    const size_t bytes = message.getContentSize();
    WaitingImage waiting;
    waiting.creationTime = message.getCreationTime();
    // The face detector publishes no list for an image it cannot rebuild, so
    // one that pairs by order must not wait for one.
    if (id.empty()) {
        waiting.unpacked = rebuild(message, refused_);
        if (!waiting.unpacked) return;
    } else {
        waiting.message = std::move(message);
    }
    pairing_.addImage(id, std::move(waiting), now, bytes);
}

void PairingIntake::addList(qpid::messaging::Message& message, Clock::time_point now) {
    ArrivedRecord<ImageRegionListRecord> list =
        decodeArrived<ImageRegionListRecord>(message, kLists, refused_);
    if (list.arrival == Arrival::refused) return;
    pairing_.addList(message.getCorrelationId(), std::move(list.record), now);
}

std::optional<PairingIntake::Shown> PairingIntake::takeNewest() {
    return rebuilt(pairing_.takeNewest(), true);
}

std::optional<PairingIntake::Shown> PairingIntake::takeNewestUnpaired(Clock::time_point cutoff) {
    return rebuilt(pairing_.takeNewestUnpaired(cutoff), false);
}

std::optional<PairingIntake::Shown> PairingIntake::rebuilt(std::optional<Pairing::Pair> pair,
                                                           bool paired) {
    if (!pair) return std::nullopt;
    WaitingImage& waiting = pair->image;
    if (!waiting.unpacked) waiting.unpacked = rebuild(waiting.message, refused_);
    if (!waiting.unpacked) return std::nullopt;
    Shown shown;
    shown.image = std::move(waiting.unpacked);
    shown.list = std::move(pair->list);
    shown.creationTime = waiting.creationTime;
    shown.paired = paired;
    return shown;
}

}  // namespace zanthic
