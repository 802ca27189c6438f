#include "jpegStreamCheck.h"

#include <cstring>
#include <string>

namespace zanthic {
namespace vision {
namespace {

constexpr unsigned char kSOI = 0xD8;
constexpr unsigned char kEOI = 0xD9;
constexpr unsigned char kSOS = 0xDA;
constexpr unsigned char kDHT = 0xC4;
constexpr unsigned char kJPG = 0xC8;
constexpr unsigned char kDAC = 0xCC;

bool isStartOfFrame(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != kJPG && marker != kDAC;
}

// Markers that stand alone, without a length: restart markers and TEM.
bool standsAlone(unsigned char marker) {
    return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
}

std::string hex(unsigned char marker) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0xFF") + digits[marker >> 4] + digits[marker & 15];
}

// What a frame header of marker codes, when it is not one we decode.
const char* refusedFrameKind(unsigned char marker) {
    switch (marker) {
        case 0xC0: case 0xC1: case 0xC2: return nullptr;
        case 0xC3: return "lossless";
        case 0xC5: case 0xC6: case 0xC7: return "hierarchical";
        default: return "arithmetic-coded";
    }
}

// The position of the next marker after entropy-coded data starting at pos:
// a 0xFF that is neither a stuffed zero nor a restart marker.
size_t skipEntropyData(const unsigned char* data, size_t size, size_t pos) {
    while (pos < size) {
        const void* found = std::memchr(data + pos, 0xFF, size - pos);
        if (found == nullptr) return size;
        pos = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
        if (pos + 1 >= size) return size;
        const unsigned char next = data[pos + 1];
        if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF) return pos;
        pos += next == 0xFF ? 1 : 2;
    }
    return size;
}

}  // namespace

common::Problem jpegCostProblem(const unsigned char* data, size_t size, int64_t pixels,
                                const JpegCostLimits& limits) {
    if (size == 0) return {};
    if (pixels > static_cast<int64_t>(size) * limits.pixelsPerByte)
        return common::Problem("JPEG of " + std::to_string(pixels) + " pixels in " +
                               std::to_string(size) + " bytes: more than " +
                               std::to_string(limits.pixelsPerByte) + " pixels a byte");
    if (size < 2 || data[0] != 0xFF || data[1] != kSOI) return {};  // the decoder says why
    int scans = 0;
    size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xFF) return {};  // not a marker: the decoder's to judge
        const unsigned char marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == kEOI) break;
        if (standsAlone(marker)) continue;
        if (pos + 2 > size) break;
        const size_t length = size_t{data[pos]} << 8 | data[pos + 1];
        if (length < 2) return {};
        if (isStartOfFrame(marker)) {
            if (const char* kind = refusedFrameKind(marker))
                return common::Problem(std::string("JPEG frame ") + hex(marker) + " is " + kind +
                                       ", not baseline or progressive Huffman");
        }
        if (marker == kSOS && ++scans > limits.scans)
            return common::Problem("JPEG with more than " + std::to_string(limits.scans) +
                                   " scans");
        pos += length;
        if (marker == kSOS) pos = skipEntropyData(data, size, pos);
    }
    return {};
}

}  // namespace vision
}  // namespace zanthic
