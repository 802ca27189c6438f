/*
 * Packs OpenCV images into records and unpacks them again, checking that pixel bytes, row padding
 * and row step come back unchanged while the origin returns as top-left. Images mostly come from
 * patternImage, whose bytes depend on their position; makeRecord builds records directly,
 * including ones that no image would produce. Unpacked holds the rebuilt image and its buffer for
 * the length of a test. The refusal cases call unpackImage directly, since they must watch the
 * caller's data pointer, and start CaptureStdout before the call to read the log.
 */
#include "zanthic/vision/imageUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "zanthic/testing/CaptureStdout.h"

namespace {

using zanthic::testing::CaptureStdout;

struct ImageDeleter {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using OwnedImage = std::unique_ptr<IplImage, ImageDeleter>;

// An image whose bytes count up from seed, padding included.
OwnedImage patternImage(int width, int height, int channels, unsigned char seed = 1) {
    OwnedImage image(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, channels));
    auto* bytes = reinterpret_cast<unsigned char*>(image->imageData);
    // The step of 7 is odd, so values repeat only after 256 bytes and a shift by fewer bytes shows
    // up. With seed 1 the bytes run 1, 8, 15 and so on, wrapping modulo 256.
    for (int i = 0; i < image->imageSize; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return image;
}

// Sizes are stored as given, with no check that they fit one another or dataBytes, which lets
// tests describe impossible records. The data bytes run 3, 4, 5 and on, wrapping from 255 to 0.
ImageRecord makeRecord(int width, int height, int channels, int widthStep, size_t dataBytes) {
    ImageRecord record{};
    record.width = width;
    record.height = height;
    record.nChannels = channels;
    record.widthStep = widthStep;
    record.data.resize(dataBytes);
    std::iota(record.data.begin(), record.data.end(), static_cast<unsigned char>(3));
    return record;
}

// Unpacks through the library's own holder, which releases what it got.
struct Unpacked : UnpackedImage {
    using UnpackedImage::UnpackedImage;
    std::vector<unsigned char> bytes() const {
        return std::vector<unsigned char>(data, data + image->imageSize);
    }
};

TEST(packImage, twoByTwoOneChannelCarriesHeaderAndAllBytes) {
    OwnedImage image = patternImage(2, 2, 1);
    // OpenCV pads rows to a multiple of 4 bytes: 2 pixels take 4 bytes, and two rows take 8. The
    // expectations below rest on that layout.
    ASSERT_EQ(image->widthStep, 4);
    ASSERT_EQ(image->imageSize, 8);
    std::unique_ptr<ImageRecord> record(packImage(image.get()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sourceId, "cam0");
    EXPECT_EQ(record->reserved1, 0);
    EXPECT_EQ(record->reserved2, 0);
    EXPECT_EQ(record->width, 2);
    EXPECT_EQ(record->height, 2);
    EXPECT_EQ(record->nChannels, 1);
    EXPECT_EQ(record->widthStep, 4);
    const auto* bytes = reinterpret_cast<unsigned char*>(image->imageData);
    EXPECT_EQ(record->data, std::vector<unsigned char>(bytes, bytes + 8));

    Unpacked back(record.get());
    ASSERT_NE(back.image, nullptr);
    EXPECT_EQ(back.image->width, 2);
    EXPECT_EQ(back.image->height, 2);
    EXPECT_EQ(back.image->nChannels, 1);
    EXPECT_EQ(back.image->depth, IPL_DEPTH_8U);
    EXPECT_EQ(back.image->widthStep, 4);
    // Both pointers lead to the buffer handed out through data, so the header has no pixels of its
    // own and the buffer must outlive it.
    EXPECT_EQ(back.image->imageData, reinterpret_cast<char*>(back.data));
    EXPECT_EQ(back.image->imageDataOrigin, reinterpret_cast<char*>(back.data));
    EXPECT_EQ(back.bytes(), record->data);
}

TEST(packImage, nullImageGivesNullRecord) {
    EXPECT_EQ(packImage(nullptr), nullptr);
}

TEST(packImage, leavesTheImageUnchangedAndSharesNoMemory) {
    OwnedImage image = patternImage(5, 3, 3);
    std::vector<char> before(image->imageData, image->imageData + image->imageSize);
    std::unique_ptr<ImageRecord> record(packImage(image.get()));
    EXPECT_EQ(std::vector<char>(image->imageData, image->imageData + image->imageSize), before);
    record->data[0] ^= 0xff;
    EXPECT_EQ(image->imageData[0], before[0]);
}

// Round trips that keep the row step, the padding and every byte in order.
struct RoundTripCase {
    const char* name;
    int width, height, channels, origin;
    // Height x padded row step: 480 x 1920 = 921600 for vga3, 2 x 16 = 32 for padded.
    size_t expectedBytes;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, keepsRowStepAndBytesAndResetsOrigin) {
    const RoundTripCase& c = GetParam();
    OwnedImage image = patternImage(c.width, c.height, c.channels);
    // Set after the pixels are filled, so only the flag differs. The rebuilt image must report
    // top-left, with its rows in their stored order rather than flipped.
    image->origin = c.origin;
    std::unique_ptr<ImageRecord> record(packImage(image.get()));
    ASSERT_EQ(record->data.size(), c.expectedBytes);
    Unpacked back(record.get());
    ASSERT_NE(back.image, nullptr);
    EXPECT_EQ(back.image->widthStep, image->widthStep);
    EXPECT_EQ(back.image->origin, IPL_ORIGIN_TL);
    EXPECT_EQ(back.image->imageSize, image->imageSize);
    const auto* original = reinterpret_cast<unsigned char*>(image->imageData);
    EXPECT_EQ(back.bytes(), std::vector<unsigned char>(original, original + image->imageSize));
}

INSTANTIATE_TEST_SUITE_P(
    Images, RoundTrip,
    ::testing::Values(RoundTripCase{"vga3", 640, 480, 3, 0, 921600},
                      // 5 x 3 = 15 bytes a row, padded to 16: the padding travels too.
                      RoundTripCase{"padded", 5, 2, 3, 0, 32},
                      RoundTripCase{"bottomLeft", 4, 3, 1, 1, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(unpackImage, rowStepWiderThanPixelsIsKept) {
    // Three one-byte pixels would be padded to 4 bytes by OpenCV itself; the record's step of 8
    // has to win, giving 2 x 8 = 16 bytes.
    ImageRecord record = makeRecord(3, 2, 1, 8, 16);
    Unpacked back(&record);
    ASSERT_NE(back.image, nullptr);
    EXPECT_EQ(back.image->widthStep, 8);
    EXPECT_EQ(back.bytes(), record.data);
}

TEST(unpackImage, emptyDataGivesImageOfStatedSize) {
    ImageRecord record = makeRecord(4, 3, 3, 12, 0);
    Unpacked back(&record);
    ASSERT_NE(back.image, nullptr);
    ASSERT_NE(back.data, nullptr);
    EXPECT_EQ(back.image->width, 4);
    EXPECT_EQ(back.image->height, 3);
    EXPECT_EQ(back.image->imageSize, 36);
}

TEST(unpackImage, shortDataFillsTheStartOfTheBufferAndClearsTheRest) {
    // The buffer is 2 x 4 = 8 bytes and the record brings 5, so the last 3 must read as zero
    // rather than leftover memory.
    ImageRecord record = makeRecord(4, 2, 1, 4, 5);
    Unpacked back(&record);
    ASSERT_NE(back.image, nullptr);
    EXPECT_EQ(0, std::memcmp(back.data, record.data.data(), 5));
    const std::vector<unsigned char> rest(back.data + 5, back.data + 8);
    EXPECT_EQ(rest, std::vector<unsigned char>(3, 0));
}

TEST(unpackImage, nullRecordLeavesDataUntouched) {
    // The address of marker serves as a recognisable value: a null record must return before data
    // is written or anything is logged, unlike a refused record, which sets data to null.
    unsigned char marker = 0;
    unsigned char* data = &marker;
    CaptureStdout out;
    EXPECT_EQ(unpackImage(nullptr, &data), nullptr);
    EXPECT_EQ(data, &marker);
    EXPECT_EQ(out.text(), "");
}

TEST(unpackImage, realPhotoSurvivesRoundTrip) {
    cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (photo.empty()) GTEST_SKIP() << "astronaut.png missing (python3-skimage)";
    cv::resize(photo, photo, cv::Size(640, 480));
    // The view borrows photo's pixels, so photo must stay alive and unresized until packing is
    // done.
    IplImage view = cvIplImage(photo);
    std::unique_ptr<ImageRecord> record(packImage(&view));
    Unpacked back(record.get());
    ASSERT_NE(back.image, nullptr);
    cv::Mat rebuilt = cv::cvarrToMat(back.image);
    // NORM_INF is the largest difference of any sample, so 0 means the pictures are identical.
    EXPECT_EQ(cv::norm(photo, rebuilt, cv::NORM_INF), 0.0);
}

// Records that cannot describe an image: null, *data null, one "Bad Image Data" entry.
struct HostileCase {
    const char* name;
    int width, height, channels, widthStep;
    size_t dataBytes;
    const char* reason;  // part of the logged description
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileRecord : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRecord, isRefusedWithLogLineAndNullData) {
    const HostileCase& c = GetParam();
    ImageRecord record = makeRecord(c.width, c.height, c.channels, c.widthStep, c.dataBytes);
    unsigned char marker = 0;
    unsigned char* data = &marker;
    CaptureStdout out;
    EXPECT_EQ(unpackImage(&record, &data), nullptr);
    EXPECT_EQ(data, nullptr);
    // rfind from position 0 matches at the very start or not at all, so nothing may be logged
    // before this entry.
    EXPECT_EQ(out.text().rfind("[ERROR] Bad Image Data\n", 0), 0u) << out.text();
    EXPECT_NE(out.text().find(c.reason), std::string::npos) << out.text();
}

// Cases with 0 data bytes must fail on their header fields alone, since empty data is otherwise
// accepted. rowStepBelowPixels is one byte short of 4 x 3 = 12, and dataLongerThanBuffer brings
// one byte more than its 2 x 2 = 4. fiveChannels has a step of 12, enough for its 10 bytes a row,
// so the channel count is what refuses it.
INSTANTIATE_TEST_SUITE_P(
    Records, HostileRecord,
    ::testing::Values(
        HostileCase{"negativeWidth", -2, 2, 1, 4, 0, "not positive"},
        HostileCase{"zeroHeight", 2, 0, 1, 4, 0, "not positive"},
        HostileCase{"zeroChannels", 2, 2, 0, 4, 0, "outside 1 to 4"},
        HostileCase{"fiveChannels", 2, 2, 5, 12, 0, "outside 1 to 4"},
        HostileCase{"rowStepBelowPixels", 4, 2, 3, 11, 0, "below width x channels"},
        HostileCase{"negativeRowStep", 4, 2, 1, -4, 0, "below width x channels"},
        // 65536 x 65536 wraps to 0 in 32 bits.
        HostileCase{"productWrapsIn32Bits", 65536, 65536, 1, 65536, 0, "exceeds the limit"},
        HostileCase{"bufferAboveLimit", 16385, 16384, 1, 16385, 0, "exceeds the limit"},
        HostileCase{"dataLongerThanBuffer", 2, 2, 1, 2, 5, "exceeds the 4-byte"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
