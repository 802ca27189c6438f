#pragma once
// Record to broker message and back: the body is the record's Avro binary
// encoding and nothing else.
//
// Boundary: unpackMessage turns an avro::Exception (malformed or truncated
// body) into a line "Error decoding avro: <what>" on standard output and a
// null result. packMessage catches nothing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "avro/Decoder.hh"
#include "avro/Encoder.hh"
#include "avro/Exception.hh"
#include "avro/Specific.hh"
#include "avro/Stream.hh"
#include "qpid/messaging/Message.h"
#include "zanthic/AvroQpidOutputStream.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/records.h"

// A new message whose content is the encoding of *record (not null; only read).
// No content type is set: that is the caller's.
template <class T>
qpid::messaging::Message packMessage(T* record) {
    std::unique_ptr<AvroQpidOutputStream> out = avroqpidOutputStream(4096);
    avro::EncoderPtr encoder = avro::binaryEncoder();
    encoder->init(*out);
    avro::encode(*encoder, *record);
    encoder->flush();

    const uint64_t total = out->byteCount();
    if (total > std::numeric_limits<uint32_t>::max())
        throw avro::Exception("encoding of " + std::to_string(total) +
                              " bytes does not fit a message body");
    const uint32_t n = static_cast<uint32_t>(total);
    // The chunks are joined straight into the message's content: the bytes are
    // the same as joining them apart and copying that in, one copy fewer. The
    // content is reserved and appended to, not resized, so that the join is
    // the only write of it (a resize would zero-fill it first).
    qpid::messaging::Message message{std::string()};
    std::string& body = message.contentBuffer();
    body.reserve(n);
    for (const unsigned char* chunk : out->chunks) {
        const uint32_t copied = static_cast<uint32_t>(body.size());
        if (copied == n) break;
        const uint32_t k = std::min(out->chunkSize, n - copied);
        body.append(reinterpret_cast<const char*>(chunk), k);
    }

    return message;
}

// The record in message's body, or null with the decoder's reason in why.
template <class T>
T* decodeMessage(qpid::messaging::Message& message, std::string& why) {
    avro::DecoderPtr decoder = avro::binaryDecoder();
    avro::InputStreamPtr in = avro::memoryInputStream(
        reinterpret_cast<const uint8_t*>(message.getContentPtr()), message.getContentSize());
    decoder->init(*in);
    std::unique_ptr<T> record(new T());
    try {
        avro::decode(*decoder, *record);
    } catch (const avro::Exception& e) {
        why = e.what();
        return nullptr;
    }
    return record.release();
}

// A new record decoded from the message's content, read in place (the
// message must stay unchanged meanwhile), or null when the content does not
// decode. Bytes after the last field are ignored. The caller deletes it.
template <class T>
T* unpackMessage(qpid::messaging::Message& message) {
    std::string why;
    T* record = decodeMessage<T>(message, why);
    // One write, so that lines of several threads do not interleave.
    if (!record) std::cout << ("Error decoding avro: " + why + "\n") << std::flush;
    return record;
}

// As unpackMessage, for consumers of messages from peers: the error lines go
// through the line limiter, so a flood of bad bodies writes about one a second.
template <class T>
T* unpackMessageLimited(qpid::messaging::Message& message) {
    std::string why;
    T* record = decodeMessage<T>(message, why);
    if (!record) zanthic::common::sayLimited("Error decoding avro", "Error decoding avro: " + why);
    return record;
}
