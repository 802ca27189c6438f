// JPEG records: what the camera encodes comes back as the same picture, at
// full or reduced scale; streams that disagree with their record, or that are
// cut or damaged, are refused before a picture is allocated.
#include "zanthic/vision/jpegImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "jpegFixtures.h"
#include "largestAllocation.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/vision/imageUtils.h"

namespace {

using zanthic::testing::CaptureStdout;
using zanthic::testing::JpegKind;
using zanthic::testing::libjpegStream;
using zanthic::testing::largestAllocation;
using zanthic::testing::resetLargestAllocation;

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// Gives an empty Mat when the photo cannot be read, and the caller then skips its test; cv::resize
// throws on an empty one, hence the check.
cv::Mat photo(int width, int height, int channels) {
    cv::Mat image = cv::imread(kPhoto, channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    if (!image.empty()) cv::resize(image, image, cv::Size(width, height));
    return image;
}

// The view borrows the Mat's pixels for the length of the call. packJpegImage hands back a raw
// pointer that the caller must own; an exception from it passes through to the test.
std::unique_ptr<ImageRecord> encode(const cv::Mat& image, int quality = kDefaultJpegQuality) {
    IplImage view = cvIplImage(image);
    return std::unique_ptr<ImageRecord>(packJpegImage(&view, quality));
}

TEST(jpegImage, contentTypesNameTheEncoding) {
    EXPECT_STREQ(imageContentType(ImageEncoding::raw), "application/image-record");
    EXPECT_STREQ(imageContentType(ImageEncoding::jpeg), "application/image-record+jpeg");
    // Anything other than the exact JPEG type is read as raw.
    EXPECT_EQ(imageEncodingFor(""), ImageEncoding::raw);
    EXPECT_EQ(imageEncodingFor("application/image-record"), ImageEncoding::raw);
    EXPECT_EQ(imageEncodingFor("application/image-record+jpeg"), ImageEncoding::jpeg);
}

struct RoundTripCase {
    const char* name;
    int channels;
    int scale;
    int shrink;  // the JPEG is at most 1/shrink of the raw bytes
};

class JpegRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// A VGA colour photo at quality 80 is a tenth of its raw bytes or less (grey
// ones, without colour to subsample, a fifth) and decodes to nearly the same
// picture (PSNR above 30 dB), also when scaled down.
TEST_P(JpegRoundTrip, givesBackThePictureInAFractionOfTheBytes) {
    const RoundTripCase& c = GetParam();
    cv::Mat original = photo(640, 480, c.channels);
    if (original.empty()) GTEST_SKIP() << "astronaut.png missing (python3-skimage)";
    std::unique_ptr<ImageRecord> record = encode(original);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, 640);
    EXPECT_EQ(record->height, 480);
    EXPECT_EQ(record->nChannels, c.channels);
    // A compressed stream has no fixed row layout, so the record states no step; unpacking takes
    // one from the image header it creates.
    EXPECT_EQ(record->widthStep, 0);
    // Multiplied out to stay in whole numbers: a colour frame is 640 x 480 x 3 = 921600 bytes, so
    // a shrink of 10 allows at most 92160.
    EXPECT_LE(record->data.size() * c.shrink, original.total() * original.elemSize());
    CaptureStdout out;
    UnpackedImage back(record.get(), ImageEncoding::jpeg, c.scale);
    ASSERT_NE(back.image, nullptr) << out.text();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(back.image->width, 640 / c.scale);
    EXPECT_EQ(back.image->height, 480 / c.scale);
    EXPECT_EQ(back.image->nChannels, c.channels);
    cv::Mat expected;
    // INTER_AREA averages the source pixels under each target pixel, which gives a reference for
    // the decoder's own reduction. At scale 8 both are 80x60; PSNR needs equal sizes and types.
    cv::resize(original, expected, cv::Size(640 / c.scale, 480 / c.scale), 0, 0, cv::INTER_AREA);
    EXPECT_GT(cv::PSNR(expected, cv::cvarrToMat(back.image)), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegRoundTrip,
                         ::testing::Values(RoundTripCase{"colour", 3, 1, 10},
                                           RoundTripCase{"grey", 1, 1, 5},
                                           RoundTripCase{"colourHalf", 3, 2, 10},
                                           RoundTripCase{"colourEighth", 3, 8, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(packJpegImage, refusesQualitiesOutsideOneToHundredAndGivesNullForNull) {
    cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    IplImage header = cvIplImage(image);
    for (int quality : {0, 101, -5}) {
        EXPECT_THROW(encode(image, quality), std::invalid_argument);
        EXPECT_THROW(encodeJpeg(&header, quality), std::invalid_argument);
    }
    EXPECT_EQ(packJpegImage(nullptr, 80), nullptr);
    EXPECT_THROW(encodeJpeg(nullptr, 80), std::invalid_argument);
}

// The bare stream (the web view's pictures) is the one a record carries.
TEST(encodeJpeg, givesTheStreamThatPackJpegImagePutsInItsRecord) {
    cv::Mat image(48, 64, CV_8UC3);
    cv::randu(image, 0, 256);
    IplImage header = cvIplImage(image);
    const std::vector<unsigned char> stream = encodeJpeg(&header, 75);
    std::unique_ptr<ImageRecord> record = encode(image, 75);
    EXPECT_EQ(std::vector<unsigned char>(record->data.begin(), record->data.end()), stream);
}

// The encoder's buffer grows and is kept from frame to frame: small, large
// and small frames in turn each come back at their own size.
TEST(packJpegImage, framesOfChangingSizesEachDecodeToTheirOwnSize) {
    for (int side : {8, 1024, 16, 700}) {
        // Three columns more than rows, so swapped dimensions would be noticed. Rows take (side +
        // 3) x 3 bytes, 33 for side 8, which also exercises a step that is not a multiple of 4.
        cv::Mat image(side, side + 3, CV_8UC3);
        cv::randu(image, 0, 256);
        // Noise at quality 100 compresses poorly, so side 1024 forces a large stream; the 16 that
        // follows then meets a buffer far larger than it needs, and its record must hold just its
        // own bytes.
        std::unique_ptr<ImageRecord> record = encode(image, 100);
        UnpackedImage back(record.get(), ImageEncoding::jpeg);
        ASSERT_NE(back.image, nullptr) << side;
        EXPECT_EQ(back.image->width, side + 3);
        EXPECT_EQ(back.image->height, side);
    }
}

// A JPEG stream of width x height, with its frame header's size bytes set
// to streamWidth x streamHeight (the stream's own size when those are 0).
std::unique_ptr<ImageRecord> crafted(int width, int height, int streamWidth = 0,
                                     int streamHeight = 0) {
    // Noise: most of the stream is picture data, not tables.
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, 0, 256);
    std::unique_ptr<ImageRecord> record = encode(image);
    if (streamWidth > 0) {
        std::vector<unsigned char>& d = record->data;
        // The bound keeps d[i + 8] inside the data. After the two marker bytes come two of length
        // and one of precision, then height and width, high byte first: 16000 is 0x3E80, stored as
        // 3E 80. Only the stream changes; the record keeps width x height, so the two disagree
        // unless the case edits the record too.
        for (size_t i = 0; i + 8 < d.size(); ++i) {
            if (d[i] != 0xFF || d[i + 1] != 0xC0) continue;  // baseline frame header
            d[i + 5] = static_cast<unsigned char>(streamHeight >> 8);
            d[i + 6] = static_cast<unsigned char>(streamHeight);
            d[i + 7] = static_cast<unsigned char>(streamWidth >> 8);
            d[i + 8] = static_cast<unsigned char>(streamWidth);
            break;
        }
    }
    return record;
}

// The factory is a plain function pointer because a unique_ptr cannot be copied into a test
// parameter; each record is built when its test runs.
struct HostileJpegCase {
    const char* name;
    std::unique_ptr<ImageRecord> (*make)();
    int scale;
    const char* reason;  // part of the logged description
};

void PrintTo(const HostileJpegCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileJpeg : public ::testing::TestWithParam<HostileJpegCase> {};

TEST_P(HostileJpeg, isRefusedAsBadImageDataWithoutAllocatingThePicture) {
    const HostileJpegCase& c = GetParam();
    std::unique_ptr<ImageRecord> record = c.make();
    unsigned char marker = 0;
    unsigned char* data = &marker;
    CaptureStdout out;
    // Reset after the record is made, so that encoding it does not count.
    resetLargestAllocation();
    EXPECT_EQ(unpackJpegImage(record.get(), &data, c.scale), nullptr);
    // The bound is 12288 bytes. The cut stream has a valid header, so its 48x48 buffer of 6912
    // bytes is allocated before decoding fails and is then freed, still under the bound; a
    // 16000x16000 picture would be far over it.
    EXPECT_LT(largestAllocation(), size_t{64} * 64 * 3);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(out.text().rfind("[ERROR] Bad Image Data", 0), 0u) << out.text();
    EXPECT_NE(out.text().find(c.reason), std::string::npos) << out.text();
}

INSTANTIATE_TEST_SUITE_P(
    Records, HostileJpeg,
    ::testing::Values(
        HostileJpegCase{"recordBeyondTheLimit",
                        [] {
                            auto r = crafted(16, 16, 16384, 16384);
                            // Record and stream agree here, so the size limit is what refuses it,
                            // checked before the stream's header is read.
                            r->width = r->height = 16384;
                            return r;
                        },
                        1, "exceeds the limit"},
        HostileJpegCase{"streamLargerThanItsRecord", [] { return crafted(16, 16, 16000, 16000); },
                        1, "JPEG of 16000x16000 in a record of 16x16"},
        HostileJpegCase{"streamSmallerThanItsRecord",
                        [] {
                            auto r = crafted(16, 16);
                            r->width = 64;
                            return r;
                        },
                        1, "JPEG of 16x16 in a record of 64x16"},
        HostileJpegCase{"fourChannels",
                        [] {
                            auto r = crafted(16, 16);
                            // packJpegImage stores 1 or 3 channels, even for four-channel input,
                            // so 4 has to be set by hand.
                            r->nChannels = 4;
                            return r;
                        },
                        1, "channel count 4 is not 1 or 3"},
        HostileJpegCase{"noData",
                        [] {
                            auto r = crafted(16, 16);
                            r->data.clear();
                            return r;
                        },
                        1, "without data"},
        HostileJpegCase{"notAJpeg",
                        [] {
                            auto r = crafted(16, 16);
                            r->data.assign(200, 0x5A);
                            return r;
                        },
                        1, "JPEG header"},
        HostileJpegCase{"cutInHalf",
                        [] {
                            auto r = crafted(48, 48);
                            // Keeps the header and part of the picture data. The size comparison
                            // passes, and the early end is a warning that TJFLAG_STOPONWARNING
                            // turns into a failure.
                            r->data.resize(r->data.size() / 2 + 40);
                            return r;
                        },
                        1, "JPEG data"},
        HostileJpegCase{"unsupportedScale", [] { return crafted(16, 16); }, 3,
                        "JPEG scale 1/3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record of the 4K stream made by libjpeg from image.
std::unique_ptr<ImageRecord> libjpegRecord(const cv::Mat& image, int quality, JpegKind kind,
                                           int scans = 0) {
    auto record = std::make_unique<ImageRecord>();
    record->sourceId = "cam0";
    record->width = image.cols;
    record->height = image.rows;
    record->nChannels = image.channels();
    record->data = libjpegStream(image, quality, kind, scans);
    return record;
}

const cv::Mat& flat4k() {
    static const cv::Mat image(2160, 4096, CV_8UC3, cv::Scalar(40, 120, 200));
    return image;
}

cv::Mat noise(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, 0, 256);
    return image;
}

// Streams that cost far more to decode than their bytes are refused before
// they are decoded, from their markers alone: in well under a millisecond
// each, where decoding the 4K ones took 6 to 130 ms (jpeg_cost_bench). The
// bound here, 20 ms, leaves room for a loaded machine.
struct CostlyJpegCase {
    const char* name;
    std::unique_ptr<ImageRecord> (*make)();
    const char* reason;
};

void PrintTo(const CostlyJpegCase& c, std::ostream* os) {
    *os << c.name;
}

class CostlyJpeg : public ::testing::TestWithParam<CostlyJpegCase> {};

TEST_P(CostlyJpeg, isRefusedBeforeDecoding) {
    const CostlyJpegCase& c = GetParam();
    std::unique_ptr<ImageRecord> record = c.make();
    unsigned char* data = nullptr;
    CaptureStdout out;
    resetLargestAllocation();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(unpackJpegImage(record.get(), &data), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(largestAllocation(), size_t{64} * 64 * 3) << "nothing the size of the picture";
    EXPECT_LT(took, std::chrono::milliseconds(20));
    EXPECT_EQ(out.text().rfind("[ERROR] Bad Image Data", 0), 0u) << out.text();
    EXPECT_NE(out.text().find(c.reason), std::string::npos) << out.text();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CostlyJpeg,
    ::testing::Values(
        CostlyJpegCase{"elevenScans",
                       [] { return libjpegRecord(noise(256, 256), 80, JpegKind::progressiveScans, 11); },
                       "more than 10 scans"},
        CostlyJpegCase{"manyScansOfAFlat4kFrame",
                       [] {
                           return libjpegRecord(flat4k(), 1, JpegKind::progressiveScans,
                                                zanthic::testing::kMaxProgressiveScans);
                       },
                       "more than 10 scans"},
        CostlyJpegCase{"arithmeticCoded",
                       [] { return libjpegRecord(noise(256, 256), 80, JpegKind::arithmetic); },
                       "is arithmetic-coded"},
        CostlyJpegCase{"arithmeticFlat4kIn210Bytes",
                       [] { return libjpegRecord(flat4k(), 1, JpegKind::arithmetic); },
                       "more than 256 pixels a byte"},
        CostlyJpegCase{"tenScansOfAFlat4kFrame",
                       [] { return libjpegRecord(flat4k(), 1, JpegKind::progressiveScans, 10); },
                       "more than 256 pixels a byte"},
        CostlyJpegCase{"lossless",
                       [] {
                           auto r = crafted(16, 16);
                           for (size_t i = 0; i + 1 < r->data.size(); ++i)
                               if (r->data[i] == 0xFF && r->data[i + 1] == 0xC0) {
                                   r->data[i + 1] = 0xC3;
                                   break;
                               }
                           return r;
                       },
                       "is lossless"},
        CostlyJpegCase{"a4kClaimCutTo2Kb",
                       [] {
                           auto r = std::make_unique<ImageRecord>(*libjpegRecord(
                               noise(4096, 2160), 80, JpegKind::baseline));
                           r->data.resize(2048);
                           return r;
                       },
                       "more than 256 pixels a byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// What our own camera sends is never refused: baseline frames of photos,
// noise and flat colour (the flattest it makes) at qualities 1 to 100, and
// a progressive stream of the standard script of the photo.
TEST(unpackJpegImage, decodesEveryFrameOurEncoderMakes) {
    cv::Mat picture = photo(4096, 2160, 3);
    if (picture.empty()) GTEST_SKIP() << "astronaut.png missing (python3-skimage)";
    const cv::Mat images[] = {picture, flat4k(), cv::Mat(2160, 4096, CV_8UC1, cv::Scalar(90)),
                              cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 255, 255)),
                              noise(640, 480)};
    for (const cv::Mat& image : images)
        for (int quality : {1, 50, 80, 100}) {
            SCOPED_TRACE(std::to_string(image.cols) + "x" + std::to_string(image.rows) + "x" +
                         std::to_string(image.channels()) + " at quality " +
                         std::to_string(quality));
            std::unique_ptr<ImageRecord> record = encode(image, quality);
            CaptureStdout out;
            UnpackedImage back(record.get(), ImageEncoding::jpeg);
            EXPECT_NE(back.image, nullptr) << out.text();
        }
    std::unique_ptr<ImageRecord> progressive =
        libjpegRecord(picture, 80, JpegKind::progressive);
    CaptureStdout out;
    UnpackedImage back(progressive.get(), ImageEncoding::jpeg);
    EXPECT_NE(back.image, nullptr) << out.text();
}

// The limits are settings: a stricter scan limit refuses the standard
// progressive script, a looser pixel limit lets the flat progressive frame
// through, and values out of range are refused and change nothing.
TEST(setJpegCostLimits, appliesWhatItIsGivenAndRefusesOutOfRange) {
    const JpegCostLimits defaults = jpegCostLimits();
    struct Restore {
        JpegCostLimits limits;
        ~Restore() { setJpegCostLimits(limits); }
    } restore{defaults};
    std::unique_ptr<ImageRecord> standard = libjpegRecord(noise(256, 256), 80, JpegKind::progressive);
    std::unique_ptr<ImageRecord> flat =
        libjpegRecord(flat4k(), 1, JpegKind::progressiveScans, 10);
    JpegCostLimits strict = defaults;
    strict.scans = 9;
    setJpegCostLimits(strict);
    CaptureStdout out;
    EXPECT_EQ(UnpackedImage(standard.get(), ImageEncoding::jpeg).image, nullptr);
    JpegCostLimits loose = defaults;
    loose.pixelsPerByte = 1000;
    setJpegCostLimits(loose);
    EXPECT_NE(UnpackedImage(standard.get(), ImageEncoding::jpeg).image, nullptr);
    EXPECT_NE(UnpackedImage(flat.get(), ImageEncoding::jpeg).image, nullptr);
    for (JpegCostLimits bad : {JpegCostLimits{0, 256}, JpegCostLimits{10, 0},
                               JpegCostLimits{kLargestJpegScans + 1, 256}})
        EXPECT_THROW(setJpegCostLimits(bad), std::invalid_argument);
    EXPECT_EQ(jpegCostLimits().pixelsPerByte, 1000);
}

TEST(unpackJpegImage, nullRecordLeavesDataUntouched) {
    // A null record returns before data is cleared, so the pointer keeps its value; the refusals
    // above set it to null.
    unsigned char marker = 0;
    unsigned char* data = &marker;
    EXPECT_EQ(unpackJpegImage(nullptr, &data), nullptr);
    EXPECT_EQ(data, &marker);
}

}  // namespace
