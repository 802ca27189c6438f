#pragma once
// A message from a peer, read as the record its receiver carries: a body that
// is not bytes, or that says it is another kind of record, is refused; one
// that does not decode is reported. Every line about such messages goes
// through the line limiter, so that a flood of them writes about one a second.
//
// Threads: any; a message is read by one thread at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qpid/messaging/Message.h"
#include "zanthic/messageCodec.h"

namespace zanthic {

// The records one receiver of a service carries, for reading its messages.
struct RecordSource {
    std::string contentType;  // a message of another content type is refused
    std::string place;        // ends the refusal lines: "on the image address"
    // Whether a body that does not decode gets "Could not unpack message."
    // after the decoder's own line.
    bool sayUndecodable = true;
    // A second content type the receiver takes, when it takes one.
    std::string otherContentType = std::string();
};

enum class Arrival { none, refused, undecodable, decoded };

template <class Record>
struct ArrivedRecord {
    Arrival arrival = Arrival::none;
    std::unique_ptr<Record> record;  // set when decoded
};

// Whether message may be read as source's records: its body is bytes and it
// carries source's content type or none. A refusal is counted in refused and
// said in a line.
bool acceptsBody(const qpid::messaging::Message& message, const RecordSource& source,
                 std::atomic<uint64_t>& refused);

// Says that a body did not decode, when source wants it said.
void sayUndecodable(const RecordSource& source);

// message read as a Record of source: refused, undecodable or decoded.
// The message must stay unchanged meanwhile: it is read in place.
template <class Record>
ArrivedRecord<Record> decodeArrived(qpid::messaging::Message& message, const RecordSource& source,
                                    std::atomic<uint64_t>& refused) {
    ArrivedRecord<Record> result;
    if (!acceptsBody(message, source, refused)) {
        result.arrival = Arrival::refused;
        return result;
    }
    result.record.reset(unpackMessageLimited<Record>(message));
    result.arrival = result.record ? Arrival::decoded : Arrival::undecodable;
    if (!result.record) sayUndecodable(source);
    return result;
}

}  // namespace zanthic
