#pragma once
// Writes values in Avro 1.x binary encoding to an OutputStream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avro/Stream.hh"

namespace avro {

class Encoder {
  public:
    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    virtual ~Encoder() = default;

    // Binds the encoder to a stream; bytes go there from the next call on.
    virtual void init(OutputStream& os) = 0;
    // Gives the unwritten tail of the current stretch back to the stream and
    // flushes it, so that the stream's byteCount is the exact length written.
    virtual void flush() = 0;
    // Bytes written since init.
    virtual int64_t byteCount() const = 0;

    virtual void encodeInt(int32_t i) = 0;
    virtual void encodeLong(int64_t l) = 0;
    virtual void encodeString(const std::string& s) = 0;
    virtual void encodeBytes(const uint8_t* bytes, size_t len) = 0;
    void encodeBytes(const std::vector<uint8_t>& bytes) { encodeBytes(bytes.data(), bytes.size()); }
    // A fixed: the bytes as they are, no length before them.
    virtual void encodeFixed(const uint8_t* bytes, size_t len) = 0;
    // The index of the symbol; an index beyond the int range throws.
    virtual void encodeEnum(size_t e) = 0;

    // An array: arrayStart, then per block setItemCount(n > 0) and n times
    // startItem plus the item, then arrayEnd.
    virtual void arrayStart() = 0;
    virtual void setItemCount(size_t count) = 0;
    virtual void startItem() = 0;
    virtual void arrayEnd() = 0;
};

using EncoderPtr = std::shared_ptr<Encoder>;

EncoderPtr binaryEncoder();

}  // namespace avro
