#pragma once
// Reads values in Avro 1.x binary encoding from an InputStream. Input is
// treated as hostile: every malformed or truncated value is an
// avro::Exception, and no length makes it allocate more than the bytes that
// actually arrive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avro/Stream.hh"

namespace avro {

class Decoder {
  public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    virtual ~Decoder() = default;

    virtual void init(InputStream& is) = 0;

    virtual int32_t decodeInt() = 0;
    virtual int64_t decodeLong() = 0;
    virtual void decodeString(std::string& value) = 0;
    std::string decodeString() {
        std::string value;
        decodeString(value);
        return value;
    }
    virtual void decodeBytes(std::vector<uint8_t>& value) = 0;
    // A fixed of n bytes (no length before it): read into value, or passed over.
    virtual void decodeFixed(size_t n, std::vector<uint8_t>& value) = 0;
    virtual void skipFixed(size_t n) = 0;
    // The symbol index; it is the caller's to check against its symbols.
    virtual size_t decodeEnum() = 0;

    // Item count of the first block (0: the array is empty), then of each
    // following block (0: the array has ended).
    virtual size_t arrayStart() = 0;
    virtual size_t arrayNext() = 0;

    // Gives the bytes taken from the stream but not decoded back to it, so
    // that the stream's byteCount is where decoding stopped and the stream
    // can be read on by other means.
    virtual void drain() = 0;
};

using DecoderPtr = std::shared_ptr<Decoder>;

DecoderPtr binaryDecoder();

}  // namespace avro
