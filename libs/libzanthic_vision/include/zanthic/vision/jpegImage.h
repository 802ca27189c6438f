#pragma once
// ImageRecords whose data is a JPEG stream of the frame (content type
// "application/image-record+jpeg"): width, height and nChannels describe the
// decoded picture and widthStep is 0. Encoding and decoding use TurboJPEG.
//
// Hostile records: unpackJpegImage checks the record's size against the
// frame-size limit (imageUtils.h) and reads the stream's header, which must
// give the same size, before it allocates the picture; a stream that is
// corrupt or ends early is refused. Before decoding, its markers are read in
// one pass (no entropy data decoded): streams a camera of ours never makes and
// whose decoding costs far more than their bytes are refused, that is frames
// coded other than baseline or progressive Huffman (arithmetic, lossless,
// hierarchical), more scans than the limit and more pixels per byte than the
// limit (JpegCostLimits). Every refusal is logged as "Bad Image
// Data", about once a second at most.
#include <string>
#include <vector>

#include <opencv2/core/core_c.h>

#include "zanthic/records.h"

// How a frame's pixels travel in its record.
enum class ImageEncoding { raw, jpeg };

// The content type of records of encoding.
const char* imageContentType(ImageEncoding encoding);
// The encoding of a frame that came with contentType: jpeg for the JPEG
// content type, raw for any other (receivers refuse the types they do not take
// before they ask).
ImageEncoding imageEncodingFor(const std::string& contentType);

constexpr int kDefaultJpegQuality = 80;
// The qualities the encoder takes, for every JPEG this system makes.
constexpr int kLowestJpegQuality = 1;
constexpr int kHighestJpegQuality = 100;

// What a JPEG stream may cost to decode, against its size.
struct JpegCostLimits {
    // Scans of one stream: 1 to 4 for a baseline one (ours have 1); the
    // standard progressive script has 10. Each progressive scan may pass over
    // the whole picture again.
    int scans = 10;
    // Pixels for each byte of the stream. The flattest frames our encoder
    // makes (one colour, at any quality) carry about 64 (colour) and 85
    // (grey): this leaves three times that.
    int pixelsPerByte = 256;
};
constexpr int kLargestJpegScans = 1000;
constexpr int kLargestJpegPixelsPerByte = 1 << 20;

// The limits unpackJpegImage applies, for every thread. Throws
// std::invalid_argument for a field below 1 or above its largest value; the
// limits then stay as they were.
void setJpegCostLimits(const JpegCostLimits& limits);
JpegCostLimits jpegCostLimits();

// A new record holding image (8-bit, 1, 3 or 4 channels; 4 are sent as 3)
// encoded as JPEG at quality 1 to 100, sourceId "cam0", owned by the caller.
// Returns null for a null image. Throws std::invalid_argument for a quality or
// an image it cannot encode, std::runtime_error when the encoder fails.
ImageRecord* packJpegImage(IplImage* image, int quality);

// image (as packJpegImage takes it) as a JPEG stream at quality, with the same
// encoder and checks; throws as packJpegImage does, also for a null image.
std::vector<unsigned char> encodeJpeg(const IplImage* image, int quality);

// A new record of image in encoding (raw as packImage; JPEG at quality).
ImageRecord* packImageAs(IplImage* image, ImageEncoding encoding, int quality);

// Whether scaleDenominator is one unpackJpegImage takes: 1, 2, 4 or 8.
bool jpegScaleSupported(int scaleDenominator);

// A new image decoded from record's JPEG at 1/scaleDenominator of its size
// (rounded up), with its pixels in a new buffer (array new) whose address
// goes to *data; release both with releaseUnpackedImage. Returns null when
// record is null (*data untouched) or is refused (*data set to null).
IplImage* unpackJpegImage(ImageRecord* record, unsigned char** data, int scaleDenominator = 1);
