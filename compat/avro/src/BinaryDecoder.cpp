// Avro binary decoding of hostile input: every read is bounded by the bytes
// the stream has handed out, varints have a maximum length, and lengths are
// checked before anything is allocated for them.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "CopyPiece.h"
#include "avro/Decoder.hh"
#include "avro/Exception.hh"

namespace avro {
namespace {

constexpr int kMaxIntBytes = 5;
constexpr int kMaxLongBytes = 10;

class BinaryDecoder final : public Decoder {
  public:
    void init(InputStream& is) override {
        in_ = &is;
        next_ = end_ = nullptr;
    }

    int32_t decodeInt() override {
        const uint64_t v = readVarint<kMaxIntBytes>("int");
        return static_cast<int32_t>(static_cast<uint32_t>(v >> 1) ^ -static_cast<uint32_t>(v & 1));
    }

    int64_t decodeLong() override { return zigzagLong(readVarint<kMaxLongBytes>("long")); }

    void decodeString(std::string& value) override {
        readSpan(value, readLength("string"), "string");
    }

    void decodeBytes(std::vector<uint8_t>& value) override {
        readSpan(value, readLength("bytes"), "bytes");
    }

    void decodeFixed(size_t n, std::vector<uint8_t>& value) override {
        readSpan(value, n, "fixed");
    }

    void skipFixed(size_t n) override {
        size_t left = n;
        while (left != 0) {
            if (next_ == end_ && !fill())
                throw Exception("fixed length " + std::to_string(n) + " exceeds the " +
                                std::to_string(n - left) + " bytes left in the input");
            const size_t k = std::min(left, static_cast<size_t>(end_ - next_));
            next_ += k;
            left -= k;
        }
    }

    size_t decodeEnum() override {
        const int32_t index = decodeInt();
        if (index < 0) throw Exception("negative enum index " + std::to_string(index));
        return static_cast<size_t>(index);
    }

    size_t arrayStart() override { return readBlockCount(); }
    size_t arrayNext() override { return readBlockCount(); }

    void drain() override {
        if (in_ && next_ != end_) in_->backup(static_cast<size_t>(end_ - next_));
        next_ = end_ = nullptr;
    }

  private:
    static int64_t zigzagLong(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ -(v & 1)); }

    bool fill() {
        if (!in_) throw Exception("decoder used before init");
        const uint8_t* data = nullptr;
        size_t len = 0;
        while (in_->next(&data, &len)) {
            if (len != 0) {
                next_ = data;
                end_ = data + len;
                return true;
            }
        }
        return false;
    }

    uint8_t readByte(const char* what) {
        if (next_ == end_ && !fill())
            throw Exception(std::string("input ends inside a value of type ") + what);
        return *next_++;
    }

    // A varint of at most kMaxBytes bytes; its last byte may not carry bits
    // beyond the width of the type (35 bits for int, 70 for long). When the
    // stretch holds kMaxBytes bytes, they are read without a check per byte.
    template <int kMaxBytes>
    uint64_t readVarint(const char* what) {
        if (static_cast<size_t>(end_ - next_) >= kMaxBytes)
            return varint<kMaxBytes>([this] { return *next_++; }, what);
        return varint<kMaxBytes>([this, what] { return readByte(what); }, what);
    }

    template <int kMaxBytes, class NextByte>
    static uint64_t varint(NextByte nextByte, const char* what) {
        constexpr uint8_t kLastByteLimit = kMaxBytes == kMaxIntBytes ? 0x0f : 0x01;
        uint64_t v = 0;
        for (int i = 0; i < kMaxBytes; ++i) {
            const uint8_t b = nextByte();
            v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
            if ((b & 0x80) == 0) {
                if (i == kMaxBytes - 1 && b > kLastByteLimit)
                    throw Exception(std::string(what) + " varint overflows " +
                                    (kMaxBytes == kMaxIntBytes ? "32" : "64") + " bits");
                return v;
            }
        }
        throw Exception(std::string(what) + " varint longer than " + std::to_string(kMaxBytes) +
                        " bytes");
    }

    uint64_t readLength(const char* what) {
        const int64_t len = decodeLong();
        if (len < 0)
            throw Exception(std::string("negative ") + what + " length " + std::to_string(len));
        return static_cast<uint64_t>(len);
    }

    // The bytes of a string or bytes value. When the current stretch holds
    // them all they are copied once; otherwise they are appended as they
    // arrive, so a length the input cannot back allocates nothing for it.
    template <class Container>
    void readSpan(Container& value, uint64_t len, const char* what) {
        value.clear();
        const size_t buffered = static_cast<size_t>(end_ - next_);
        if (len <= buffered) {
            value.reserve(static_cast<size_t>(len));
            append(value, next_, static_cast<size_t>(len));
            next_ += len;
            return;
        }
        uint64_t left = len;
        while (left != 0) {
            if (next_ == end_ && !fill())
                throw Exception(std::string(what) + " length " + std::to_string(len) +
                                " exceeds the " + std::to_string(len - left) +
                                " bytes left in the input");
            const size_t k =
                static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(end_ - next_)));
            append(value, next_, k);
            next_ += k;
            left -= k;
        }
    }

    template <class Container>
    static void append(Container& value, const uint8_t* p, size_t n) {
        using Char = typename Container::value_type;
        while (n != 0) {
            const size_t k = internal::copyPiece(n);
            value.insert(value.end(), reinterpret_cast<const Char*>(p),
                         reinterpret_cast<const Char*>(p + k));
            p += k;
            n -= k;
        }
    }

    // A block count; a negative one is followed by the block's byte size,
    // which a reader that decodes every item does not need.
    size_t readBlockCount() {
        const int64_t count = decodeLong();
        if (count >= 0) return static_cast<size_t>(count);
        if (count == INT64_MIN) throw Exception("array block count out of range");
        const int64_t size = decodeLong();
        if (size < 0) throw Exception("negative array block size " + std::to_string(size));
        return static_cast<size_t>(-count);
    }

    InputStream* in_ = nullptr;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
};

}  // namespace

DecoderPtr binaryDecoder() {
    return std::make_shared<BinaryDecoder>();
}

}  // namespace avro
