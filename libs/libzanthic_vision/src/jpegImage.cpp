#include "zanthic/vision/jpegImage.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include <turbojpeg.h>

#include "frameLimits.h"
#include "jpegStreamCheck.h"
#include "zanthic/vision/imageUtils.h"
#include "zanthic/topology.h"

namespace {

constexpr const char* kPackedSourceId = zanthic::topology::kDefaultSourceId;

std::atomic<int> maxScansSetting{JpegCostLimits().scans};
std::atomic<int> maxPixelsPerByteSetting{JpegCostLimits().pixelsPerByte};

struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// One compressor and one decompressor per thread, made on first use: each
// frame would otherwise pay for setting one up.
tjhandle threadCompressor() {
    thread_local Handle handle(tjInitCompress());
    return handle.get();
}

tjhandle threadDecompressor() {
    thread_local Handle handle(tjInitDecompress());
    return handle.get();
}

// The compressor's output buffer of this thread, kept from frame to frame:
// TurboJPEG grows it when a frame needs more.
struct OutputBuffer {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    ~OutputBuffer() { tjFree(bytes); }
};

OutputBuffer& threadOutput() {
    thread_local OutputBuffer buffer;
    return buffer;
}

std::string turboError(tjhandle handle) {
    return tjGetErrorStr2(handle);
}

// Warnings (a stream that ends early, bad Huffman data) refuse the frame
// rather than showing a half-grey picture; progressive streams may not spend
// an unbounded time in scans.
int decodeFlags() {
    int flags = TJFLAG_STOPONWARNING;
#ifdef TJFLAG_LIMITSCANS
    flags |= TJFLAG_LIMITSCANS;
#endif
    return flags;
}

// Why record's JPEG cannot be decoded at 1/scale into a picture within the
// limits, or none when it can; the picture's size goes to *width, *height.
zanthic::common::Problem jpegProblem(const ImageRecord& record, int scale, tjhandle handle,
                                     int* width, int* height) {
    if (!jpegScaleSupported(scale))
        return zanthic::common::Problem("JPEG scale 1/" + std::to_string(scale) +
                                        " is not 1, 1/2, 1/4 or 1/8");
    if (record.nChannels != 1 && record.nChannels != 3)
        return zanthic::common::Problem("a JPEG record's channel count " +
                                        std::to_string(record.nChannels) + " is not 1 or 3");
    const zanthic::vision::FrameLimits limits = zanthic::vision::currentFrameLimits();
    if (zanthic::common::Problem problem = zanthic::vision::pictureSizeProblem(
            record.width, record.height, record.nChannels, limits))
        return problem;
    if (record.data.empty()) return zanthic::common::Problem("JPEG record without data");
    if (record.data.size() > static_cast<size_t>(ULONG_MAX))
        return zanthic::common::Problem("JPEG of " + std::to_string(record.data.size()) +
                                        " bytes is too long");
    // Before the decoder reads anything: the record's size is the stream's,
    // or it is refused below.
    if (zanthic::common::Problem problem = zanthic::vision::jpegCostProblem(
            record.data.data(), record.data.size(), int64_t{record.width} * record.height,
            jpegCostLimits()))
        return problem;
    int streamWidth = 0, streamHeight = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, record.data.data(), static_cast<unsigned long>(record.data.size()),
                            &streamWidth, &streamHeight, &subsampling, &colorspace) != 0)
        return zanthic::common::Problem("JPEG header: " + turboError(handle));
    if (streamWidth != record.width || streamHeight != record.height)
        return zanthic::common::Problem("JPEG of " + std::to_string(streamWidth) + "x" +
                                        std::to_string(streamHeight) + " in a record of " +
                                        std::to_string(record.width) + "x" +
                                        std::to_string(record.height));
    const tjscalingfactor factor{1, scale};
    *width = TJSCALED(streamWidth, factor);
    *height = TJSCALED(streamHeight, factor);
    return {};
}

}  // namespace

const char* imageContentType(ImageEncoding encoding) {
    return encoding == ImageEncoding::jpeg ? kImageRecordJpegContentType : kImageRecordContentType;
}

ImageEncoding imageEncodingFor(const std::string& contentType) {
    return contentType == kImageRecordJpegContentType ? ImageEncoding::jpeg : ImageEncoding::raw;
}

void setJpegCostLimits(const JpegCostLimits& limits) {
    if (limits.scans < 1 || limits.scans > kLargestJpegScans)
        throw std::invalid_argument("the JPEG scan limit must be 1 to " +
                                    std::to_string(kLargestJpegScans) + ", not " +
                                    std::to_string(limits.scans));
    if (limits.pixelsPerByte < 1 || limits.pixelsPerByte > kLargestJpegPixelsPerByte)
        throw std::invalid_argument("the JPEG pixels-per-byte limit must be 1 to " +
                                    std::to_string(kLargestJpegPixelsPerByte) + ", not " +
                                    std::to_string(limits.pixelsPerByte));
    maxScansSetting.store(limits.scans, std::memory_order_relaxed);
    maxPixelsPerByteSetting.store(limits.pixelsPerByte, std::memory_order_relaxed);
}

JpegCostLimits jpegCostLimits() {
    JpegCostLimits limits;
    limits.scans = maxScansSetting.load(std::memory_order_relaxed);
    limits.pixelsPerByte = maxPixelsPerByteSetting.load(std::memory_order_relaxed);
    return limits;
}

bool jpegScaleSupported(int scaleDenominator) {
    return scaleDenominator == 1 || scaleDenominator == 2 || scaleDenominator == 4 ||
           scaleDenominator == 8;
}

namespace {

// Compresses image into the thread's output buffer and returns the stream's
// size; the checks and the encoder shared by every JPEG this system makes.
unsigned long compressIntoThreadBuffer(const IplImage* image, int quality) {
    if (quality < kLowestJpegQuality || quality > kHighestJpegQuality)
        throw std::invalid_argument("the JPEG quality must be 1 to 100, not " +
                                    std::to_string(quality));
    if (image->depth != IPL_DEPTH_8U || image->imageData == nullptr || image->width <= 0 ||
        image->height <= 0 || (image->nChannels != 1 && image->nChannels != 3 && image->nChannels != 4))
        throw std::invalid_argument("JPEG frames must have 8-bit samples and 1, 3 or 4 channels");
    const int format =
        image->nChannels == 1 ? TJPF_GRAY : image->nChannels == 3 ? TJPF_BGR : TJPF_BGRX;
    const int subsampling = image->nChannels == 1 ? TJSAMP_GRAY : TJSAMP_420;
    tjhandle handle = threadCompressor();
    if (handle == nullptr) throw std::runtime_error("could not set up the JPEG encoder");
    // Into the thread's buffer, then only the stream's bytes to the caller:
    // a buffer sized for the worst case would be cleared, a megabyte a frame.
    OutputBuffer& out = threadOutput();
    unsigned long size = out.size;
    const int failed = tjCompress2(handle, reinterpret_cast<const unsigned char*>(image->imageData),
                                   image->width, image->widthStep, image->height, format,
                                   &out.bytes, &size, subsampling, quality, 0);
    // The buffer may have moved and grown, also when the encoding failed.
    if (out.bytes != nullptr) out.size = std::max(out.size, size);
    if (failed != 0) throw std::runtime_error("JPEG encoding failed: " + turboError(handle));
    return size;
}

}  // namespace

std::vector<unsigned char> encodeJpeg(const IplImage* image, int quality) {
    if (image == nullptr) throw std::invalid_argument("no picture to encode as JPEG");
    const unsigned long size = compressIntoThreadBuffer(image, quality);
    const unsigned char* bytes = threadOutput().bytes;
    return std::vector<unsigned char>(bytes, bytes + size);
}

ImageRecord* packJpegImage(IplImage* image, int quality) {
    if (image == nullptr) return nullptr;
    const unsigned long size = compressIntoThreadBuffer(image, quality);
    auto record = std::make_unique<ImageRecord>();
    record->sourceId = kPackedSourceId;
    record->reserved2 = 0;
    record->width = image->width;
    record->height = image->height;
    record->nChannels = image->nChannels == 1 ? 1 : 3;
    record->widthStep = 0;
    const unsigned char* bytes = threadOutput().bytes;
    record->data.assign(bytes, bytes + size);
    return record.release();
}

ImageRecord* packImageAs(IplImage* image, ImageEncoding encoding, int quality) {
    return encoding == ImageEncoding::jpeg ? packJpegImage(image, quality) : packImage(image);
}

IplImage* unpackJpegImage(ImageRecord* record, unsigned char** data, int scaleDenominator) {
    if (record == nullptr) return nullptr;
    *data = nullptr;
    tjhandle handle = threadDecompressor();
    if (handle == nullptr) {
        zanthic::vision::sayBadImageData("could not set up the JPEG decoder");
        return nullptr;
    }
    int width = 0, height = 0;
    if (const zanthic::common::Problem problem =
            jpegProblem(*record, scaleDenominator, handle, &width, &height)) {
        zanthic::vision::sayBadImageData(problem.message());
        return nullptr;
    }
    IplImage* header = nullptr;
    unsigned char* buffer = nullptr;
    std::string why;
    try {
        header = cvCreateImageHeader(cvSize(width, height), IPL_DEPTH_8U, record->nChannels);
        // Within the frame-size limit: at most 4 x kLargestMaxImagePixels bytes,
        // which fits a 32-bit size_t.
        buffer = new unsigned char[static_cast<size_t>(int64_t{header->height} * header->widthStep)];
        const int format = record->nChannels == 1 ? TJPF_GRAY : TJPF_BGR;
        if (tjDecompress2(handle, record->data.data(),
                          static_cast<unsigned long>(record->data.size()), buffer, width,
                          header->widthStep, height, format, decodeFlags()) != 0)
            why = "JPEG data: " + turboError(handle);
    } catch (const std::exception& e) {
        why = std::string("JPEG picture: ") + e.what();
    }
    if (!why.empty()) {
        if (header != nullptr) cvReleaseImageHeader(&header);
        delete[] buffer;
        zanthic::vision::sayBadImageData(why);
        return nullptr;
    }
    cvSetData(header, buffer, header->widthStep);
    header->imageDataOrigin = reinterpret_cast<char*>(buffer);
    *data = buffer;
    return header;
}
