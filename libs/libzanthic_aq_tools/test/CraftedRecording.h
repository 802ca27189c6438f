#pragma once
// Writes small Avro container files by hand, so that tests can make the
// files no writer of ours makes: other schemas, bombs, lying lengths.
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace crafted {

inline std::string longBytes(int64_t value) {
    uint64_t bits = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    std::string out;
    do {
        uint8_t byte = bits & 0x7f;
        bits >>= 7;
        if (bits) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (bits);
    return out;
}
inline std::string bytesOf(const std::string& text) {
    return longBytes(static_cast<int64_t>(text.size())) + text;
}

// Raw deflate, as Avro's codec has it.
inline std::string deflated(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const std::string kSync = "0123456789abcdef";

inline std::string header(const std::string& schemaJson, const std::string& codec) {
    return std::string("Obj\x01", 4) + longBytes(2) + bytesOf("avro.schema") + bytesOf(schemaJson) +
           bytesOf("avro.codec") + bytesOf(codec) + longBytes(0) + kSync;
}
// A block as it lies in the file: count, size, data as given (already compressed), sync.
inline std::string block(int64_t count, const std::string& data, const std::string& sync = kSync) {
    return longBytes(count) + longBytes(static_cast<int64_t>(data.size())) + data + sync;
}

// One record of the recording's own schema.
inline std::string record(const std::string& address, int64_t arrival, const std::string& body) {
    return bytesOf(address) + longBytes(arrival) + bytesOf("id:1") + bytesOf("") + longBytes(0) +
           bytesOf("text/plain") + bytesOf(body);
}

inline std::string recordingSchema(const std::string& extraFields = "") {
    return R"({"type":"record","name":"RecordedMessage","fields":[)" + extraFields +
           R"({"name":"address","type":"string"},{"name":"arrivalTime","type":"long"},)"
           R"({"name":"messageId","type":"string"},{"name":"correlationId","type":"string"},)"
           R"({"name":"creationTime","type":"long"},{"name":"contentType","type":"string"},)"
           R"({"name":"body","type":"bytes"}]})";
}

inline void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace crafted
