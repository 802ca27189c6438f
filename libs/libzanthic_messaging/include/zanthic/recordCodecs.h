#pragma once
// The Avro codecs of the wire records, field by field in schema order
// (schema/zanthic.avsc); packMessage and unpackMessage reach them through
// avro::encode and avro::decode.
#include <cstdint>
#include <string>

#include "avro/Exception.hh"
#include "avro/Specific.hh"
#include "zanthic/records.h"

namespace avro {

template <>
struct codec_traits<ImageRecord> {
    static void encode(Encoder& e, const ImageRecord& r) {
        e.encodeString(r.sourceId);
        e.encodeLong(r.reserved1);
        e.encodeLong(r.reserved2);
        e.encodeInt(r.width);
        e.encodeInt(r.height);
        e.encodeInt(r.nChannels);
        e.encodeInt(r.widthStep);
        e.encodeBytes(r.data.data(), r.data.size());
    }
    static void decode(Decoder& d, ImageRecord& r) {
        d.decodeString(r.sourceId);
        r.reserved1 = d.decodeLong();
        r.reserved2 = d.decodeLong();
        r.width = d.decodeInt();
        r.height = d.decodeInt();
        r.nChannels = d.decodeInt();
        r.widthStep = d.decodeInt();
        d.decodeBytes(r.data);
    }
};

template <>
struct codec_traits<ImageRegionRecord> {
    static void encode(Encoder& e, const ImageRegionRecord& r) {
        e.encodeInt(r.reserved);
        e.encodeInt(r.x);
        e.encodeInt(r.y);
        e.encodeInt(r.width);
        e.encodeInt(r.height);
    }
    static void decode(Decoder& d, ImageRegionRecord& r) {
        r.reserved = d.decodeInt();
        r.x = d.decodeInt();
        r.y = d.decodeInt();
        r.width = d.decodeInt();
        r.height = d.decodeInt();
    }
};

template <>
struct codec_traits<ImageRegionListRecord> {
    static void encode(Encoder& e, const ImageRegionListRecord& r) {
        e.encodeString(r.sourceId);
        e.encodeLong(r.reserved1);
        e.encodeLong(r.reserved2);
        e.encodeString(r.detectorId);
        e.encodeLong(r.reserved3);
        e.encodeLong(r.reserved4);
        e.encodeLong(r.reserved5);
        avro::encode(e, r.regions);  // one block, or the single count 0 when empty
    }
    static void decode(Decoder& d, ImageRegionListRecord& r) {
        d.decodeString(r.sourceId);
        r.reserved1 = d.decodeLong();
        r.reserved2 = d.decodeLong();
        d.decodeString(r.detectorId);
        r.reserved3 = d.decodeLong();
        r.reserved4 = d.decodeLong();
        r.reserved5 = d.decodeLong();
        avro::decode(d, r.regions);  // any division into blocks
    }
};

// Only the symbols START..RESUME exist: any other value is refused both
// ways, so a body that a peer cannot read is never sent.
template <>
struct codec_traits<AQServiceCommand> {
    static void encode(Encoder& e, const AQServiceCommand& r) {
        e.encodeEnum(symbolIndex(static_cast<int64_t>(r.command)));
    }
    static void decode(Decoder& d, AQServiceCommand& r) {
        r.command = static_cast<ServiceCommand>(symbolIndex(static_cast<int64_t>(d.decodeEnum())));
    }
    static size_t symbolIndex(int64_t value) {
        if (value < START || value > RESUME)
            throw Exception("ServiceCommand index " + std::to_string(value) + " names no symbol");
        return static_cast<size_t>(value);
    }
};

}  // namespace avro
