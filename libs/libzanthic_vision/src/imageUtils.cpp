/*
 * Converts an IplImage to an ImageRecord and back, and decides how large a picture may be. The
 * pixel limit is the one stored setting; side and buffer limits are derived from it on demand.
 * Unpacking checks the record against these limits before it allocates or copies, so the later
 * steps work on bounded sizes. An unpacked picture is a header plus a separate pixel buffer, and
 * releaseUnpackedImage frees both.
 */
#include "zanthic/vision/imageUtils.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "frameLimits.h"
#include "zanthic/topology.h"

using zanthic::vision::FrameLimits;
using zanthic::vision::pictureSizeProblem;

namespace {

constexpr const char* kPackedSourceId = zanthic::topology::kDefaultSourceId;
// Also the bytes allowed per pixel of the limit. The refusal texts spell out the 4, so they must
// change with it.
constexpr int64_t kMaxChannels = 4;

std::atomic<int64_t> maxPixelsSetting{kDefaultMaxImagePixels};

// The floating-point root is a first guess; the loops step it until root squared <= value < (root
// + 1) squared. For 17694720 the result is 4206, as 4206 squared is 17690436 and 4207 squared is
// 17698849.
int64_t squareRootFloor(int64_t value) {
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
    while (root * root > value) --root;
    while ((root + 1) * (root + 1) <= value) ++root;
    return root;
}

// A side of sqrt(2 x pixels) lets frames with sides up to 2:1 use the whole pixel limit. A limit
// of 100 pixels gives sides up to 14 and buffers up to 400 bytes.
FrameLimits limitsFor(int64_t pixels) {
    return FrameLimits{pixels, squareRootFloor(2 * pixels), kMaxChannels * pixels};
}

// Why record cannot describe an image within limits, or none when it can.
// Sizes are worked out in 64 bits so that hostile fields cannot wrap around.
zanthic::common::Problem recordProblem(const ImageRecord& record, const FrameLimits& limits) {
    if (zanthic::common::Problem sizeProblem =
            pictureSizeProblem(record.width, record.height, record.nChannels, limits))
        return sizeProblem;
    // The size check has passed, so this is at least 1 and the comparison below also refuses a
    // zero or negative row step.
    const int64_t minStep = int64_t{record.width} * record.nChannels;
    if (record.widthStep < minStep)
        return zanthic::common::Problem("row step " + std::to_string(record.widthStep) +
                                        " is below width x channels " + std::to_string(minStep));
    // The row step is independent of the width: a 1x1 picture with a step of 200000000 passes the
    // pixel limit and is stopped here.
    const int64_t bufferBytes = int64_t{record.height} * record.widthStep;
    if (bufferBytes > limits.bufferBytes)
        return zanthic::common::Problem("pixel buffer of " + std::to_string(bufferBytes) +
                                        " bytes (height x row step) exceeds the limit of " +
                                        std::to_string(limits.bufferBytes) +
                                        " bytes (4 per pixel of the limit)");
    if (static_cast<uint64_t>(record.data.size()) > static_cast<uint64_t>(bufferBytes))
        return zanthic::common::Problem("data of " + std::to_string(record.data.size()) +
                                        " bytes exceeds the " + std::to_string(bufferBytes) +
                                        "-byte pixel buffer");
    return {};
}

}  // namespace

namespace zanthic {
namespace vision {

// One load feeds all three limits, so they agree with each other even if the setting changes
// during a check.
FrameLimits currentFrameLimits() {
    return limitsFor(maxPixelsSetting.load(std::memory_order_relaxed));
}

common::Problem pictureSizeProblem(int64_t width, int64_t height, int64_t channels,
                                   const FrameLimits& limits) {
    if (width <= 0 || height <= 0)
        return zanthic::common::Problem("image size " + std::to_string(width) + "x" +
                                        std::to_string(height) + " is not positive");
    if (channels < 1 || channels > kMaxChannels)
        return zanthic::common::Problem("channel count " + std::to_string(channels) +
                                        " is outside 1 to 4");
    const int64_t pixels = width * height;
    if (pixels > limits.pixels)
        return zanthic::common::Problem("image of " + std::to_string(width) + "x" +
                                        std::to_string(height) + " = " + std::to_string(pixels) +
                                        " pixels exceeds the limit of " +
                                        std::to_string(limits.pixels) + " pixels");
    // Catches thin pictures that the pixel limit passes: 70000x40 is 2800000 pixels, but the
    // default limit allows sides up to 4206.
    if (width > limits.side || height > limits.side)
        return zanthic::common::Problem(
            "image of " + std::to_string(width) + "x" + std::to_string(height) +
            " has a side beyond the limit of " + std::to_string(limits.side) + " pixels");
    return {};
}

void sayBadImageData(const std::string& problem) {
    // Records from peers: a flood of bad ones writes about a line a second.
    const common::LineAllowance allowance = common::allowLine("Bad Image Data");
    if (allowance.write)
        common::error("Bad Image Data" + allowance.note, std::invalid_argument(problem));
}

}  // namespace vision
}  // namespace zanthic

// Throws before storing, so a refused value leaves the old limit in force. The largest setting
// keeps the derived buffer limit within a signed 32-bit int.
void setMaxImagePixels(int64_t pixels) {
    if (pixels < 1 || pixels > kLargestMaxImagePixels)
        throw std::invalid_argument("the frame-size limit must be 1 to " +
                                    std::to_string(kLargestMaxImagePixels) + " pixels, not " +
                                    std::to_string(pixels));
    maxPixelsSetting.store(pixels, std::memory_order_relaxed);
}

int64_t maxImagePixels() {
    return maxPixelsSetting.load(std::memory_order_relaxed);
}

int64_t maxImageSide() {
    return limitsFor(maxImagePixels()).side;
}

int64_t maxUnpackedImageBytes() {
    return limitsFor(maxImagePixels()).bufferBytes;
}

// The caller owns the returned record. Rows are copied with their padding, so widthStep has to
// travel along; an image without pixels gives a record with empty data.
ImageRecord* packImage(IplImage* image) {
    if (image == nullptr) return nullptr;
    auto* record = new ImageRecord();
    record->sourceId = kPackedSourceId;
    record->reserved2 = 0;
    record->width = image->width;
    record->height = image->height;
    record->nChannels = image->nChannels;
    record->widthStep = image->widthStep;
    if (image->imageSize > 0 && image->imageData != nullptr) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(image->imageData);
        record->data.assign(bytes, bytes + image->imageSize);
    }
    return record;
}

// On success the caller owns the header and *data. A refusal or failure is logged and returns null
// with *data null; a null record returns null without touching *data.
IplImage* unpackImage(ImageRecord* record, unsigned char** data) {
    if (record == nullptr) return nullptr;
    IplImage* header = nullptr;
    unsigned char* buffer = nullptr;
    auto fail = [&]() -> IplImage* {
        if (header != nullptr) cvReleaseImageHeader(&header);
        delete[] buffer;
        *data = nullptr;
        return nullptr;
    };
    if (const zanthic::common::Problem problem =
            recordProblem(*record, limitsFor(maxImagePixels()))) {
        zanthic::vision::sayBadImageData(problem.message());
        return fail();
    }
    try {
        const CvSize size = cvSize(record->width, record->height);
        header = cvCreateImageHeader(size, IPL_DEPTH_8U, record->nChannels);
        cvInitImageHeader(header, size, IPL_DEPTH_8U, record->nChannels, IPL_ORIGIN_TL, 4);
        // recordProblem has bounded this product, so the cast loses nothing where size_t has 32
        // bits.
        const size_t bufferBytes = static_cast<size_t>(int64_t{record->height} * record->widthStep);
        buffer = new unsigned char[bufferBytes];
        if (!record->data.empty()) std::memcpy(buffer, record->data.data(), record->data.size());
        // A short record leaves the rest black rather than showing stale heap bytes.
        std::memset(buffer + record->data.size(), 0, bufferBytes - record->data.size());
        cvSetData(header, buffer, record->widthStep);
        header->imageDataOrigin = reinterpret_cast<char*>(buffer);
    } catch (const cv::Exception& e) {
        zanthic::common::error("Bad Image Data", e);
        return fail();
    } catch (...) {
        zanthic::common::error("Unable to unpack PortableImage");
        return fail();
    }
    *data = buffer;
    return header;
}

// Releasing the header leaves the pixels alone, so the buffer needs its own delete[]. Null
// arguments are accepted.
void releaseUnpackedImage(IplImage* image, unsigned char* data) {
    if (image != nullptr) cvReleaseImageHeader(&image);
    delete[] data;
}
