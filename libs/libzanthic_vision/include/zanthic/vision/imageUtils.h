#pragma once
// Conversion between OpenCV images with 8-bit samples and ImageRecords.
// Each conversion copies the pixels: an image and a record never share memory.
//
// Exception boundary: unpackImage catches everything raised while it builds the
// image, logs it and returns null. packImage catches nothing.
//
// Frame-size limit: unpackImage refuses, before it allocates anything, a record
// that breaks any of these rules (P is maxImagePixels()):
//   - width x height is at most P;
//   - neither side exceeds maxImageSide() = floor(sqrt(2 x P)), the side of a
//     square of twice P pixels. OpenCV's face detector keeps buffers sized to the
//     widest and to the tallest frame it has seen, so what its memory follows is
//     the product of the two largest sides: with this rule that stays below 2 x P
//     whatever frames come, where a 16384x1 then 1x16384 would cost 16384^2;
//   - height x row step is at most maxUnpackedImageBytes() = 4 x P, the buffer a
//     frame of P pixels needs with the most channels a record may carry, so that
//     a wide row step on a tiny image cannot buy a larger buffer than a real frame.
// The limit is one setting for the whole process (hosts take it from
// --max-frame-pixels); it may be changed from any thread at any time, and each
// record is checked against one reading of it.
#include <cstdint>
#include <limits>
#include <vector>

#include <opencv2/core/core_c.h>

#include "zanthic/records.h"
#include "zanthic/vision/jpegImage.h"

// Fits 4K video: 4096 x 2160 pixels.
constexpr int64_t kDefaultMaxImagePixels = int64_t{4096} * 2160;
// The largest limit: its 4 x P-byte buffer must fit OpenCV's 32-bit image size.
constexpr int64_t kLargestMaxImagePixels = std::numeric_limits<int32_t>::max() / 4;

// Sets the frame-size limit P. Throws std::invalid_argument, naming the range,
// when pixels is outside 1 to kLargestMaxImagePixels; the limit then stays as it was.
void setMaxImagePixels(int64_t pixels);
int64_t maxImagePixels();
// The limits that follow from maxImagePixels(), as described above.
int64_t maxImageSide();
int64_t maxUnpackedImageBytes();

// A new record describing image (sourceId "cam0"), owned by the caller (delete).
// Returns null for a null image.
ImageRecord* packImage(IplImage* image);

// A new image header rebuilt from record, with its pixels in a new buffer
// (array new) whose address goes to *data. Release both with
// releaseUnpackedImage. Returns null when record is null (*data untouched) or
// cannot describe an image within the frame-size limit (*data set to null; the
// reason is logged as "Bad Image Data").
IplImage* unpackImage(ImageRecord* record, unsigned char** data);

// Releases what unpackImage handed out: the header alone, then the buffer.
void releaseUnpackedImage(IplImage* image, unsigned char* data);

// Unpacks a record (raw, or JPEG at 1/jpegScale) and releases what was handed
// out when it goes. image is null when the record could not be unpacked.
struct UnpackedImage {
    IplImage* image = nullptr;
    unsigned char* data = nullptr;
    // The JPEG the picture came as, when its holder keeps it (may stay empty).
    std::vector<unsigned char> jpeg;

    explicit UnpackedImage(ImageRecord* record) { image = unpackImage(record, &data); }
    UnpackedImage(ImageRecord* record, ImageEncoding encoding, int jpegScale = 1) {
        image = encoding == ImageEncoding::jpeg ? unpackJpegImage(record, &data, jpegScale)
                                                : unpackImage(record, &data);
    }
    ~UnpackedImage() { releaseUnpackedImage(image, data); }
    UnpackedImage(const UnpackedImage&) = delete;
    UnpackedImage& operator=(const UnpackedImage&) = delete;
};
