// The frame-size limit: records beyond it are refused before anything is
// allocated, records at it are rebuilt, and the setting moves the limit.
#include "zanthic/vision/imageUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "largestAllocation.h"
#include "zanthic/testing/CaptureStdout.h"

namespace {

using zanthic::testing::CaptureStdout;
using zanthic::testing::largestAllocation;
using zanthic::testing::resetLargestAllocation;

// Sets the limit for one test and puts the previous one back.
class ScopedMaxImagePixels {
  public:
    explicit ScopedMaxImagePixels(int64_t pixels) : previous_(maxImagePixels()) {
        setMaxImagePixels(pixels);
    }
    ~ScopedMaxImagePixels() { setMaxImagePixels(previous_); }
    ScopedMaxImagePixels(const ScopedMaxImagePixels&) = delete;
    ScopedMaxImagePixels& operator=(const ScopedMaxImagePixels&) = delete;

  private:
    int64_t previous_;
};

// Refusals allocate less than this; an accepted record allocates its buffer.
constexpr size_t kSmallAllocation = 1 << 20;

struct LimitCase {
    const char* name;
    int64_t limit;
    int width, height, channels, widthStep;
    size_t dataBytes;
    const char* refusal;  // part of the logged reason; null when the record is accepted
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FrameLimit, refusesBeyondTheLimitBeforeAllocatingAndAcceptsUpToIt) {
    const LimitCase& c = GetParam();
    ScopedMaxImagePixels limit(c.limit);
    ImageRecord record{};
    record.width = c.width;
    record.height = c.height;
    record.nChannels = c.channels;
    record.widthStep = c.widthStep;
    record.data.assign(c.dataBytes, 7);
    unsigned char marker = 0;
    unsigned char* data = &marker;
    CaptureStdout out;
    resetLargestAllocation();
    IplImage* image = unpackImage(&record, &data);
    const size_t largest = largestAllocation();
    if (c.refusal != nullptr) {
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(out.text().rfind("[ERROR] Bad Image Data\n", 0), 0u) << out.text();
        EXPECT_NE(out.text().find(c.refusal), std::string::npos) << out.text();
        EXPECT_LT(largest, kSmallAllocation);
    } else {
        ASSERT_NE(image, nullptr) << out.text();
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(largest, size_t(c.height) * size_t(c.widthStep));
        EXPECT_EQ(data[0], 7);
        releaseUnpackedImage(image, data);
    }
}

// The default limit is 4096 x 2160 = 8847360 pixels: sides up to 4206, buffers
// up to 35389440 bytes.
constexpr int64_t kDefault = kDefaultMaxImagePixels;

INSTANTIATE_TEST_SUITE_P(
    Records, FrameLimit,
    ::testing::Values(
        // The hostile records seen switching face detection off, each a few bytes long.
        LimitCase{"square16384In3DataBytes", kDefault, 16384, 16384, 1, 16384, 3,
                  "image of 16384x16384 = 268435456 pixels exceeds the limit of 8847360 pixels"},
        LimitCase{"wide70000x40", kDefault, 70000, 40, 1, 70000, 3,
                  "image of 70000x40 has a side beyond the limit of 4206 pixels"},
        LimitCase{"rowStep200MBOnOneRow", kDefault, 1, 1, 1, 200000000, 1,
                  "pixel buffer of 200000000 bytes (height x row step) exceeds the limit of "
                  "35389440 bytes"},
        // Real frames of 4K video, both ways up, and each limit's first step beyond it.
        LimitCase{"fourKOfFourChannelsAtEveryLimit", kDefault, 4096, 2160, 4, 16384, 1, nullptr},
        LimitCase{"fourKPortrait", kDefault, 2160, 4096, 3, 6480, 1, nullptr},
        LimitCase{"fourKOneRowOver", kDefault, 4096, 2161, 3, 12288, 1,
                  "8851456 pixels exceeds the limit of 8847360 pixels"},
        LimitCase{"sideAtTheLimit", kDefault, 4206, 1, 1, 4208, 1, nullptr},
        LimitCase{"sideOnePixelOver", kDefault, 4207, 1, 1, 4208, 1,
                  "side beyond the limit of 4206 pixels"},
        LimitCase{"rowStepAtTheBufferLimit", kDefault, 1, 1, 1, 35389440, 1, nullptr},
        LimitCase{"rowStepOneByteOver", kDefault, 1, 1, 1, 35389441, 1,
                  "pixel buffer of 35389441 bytes"},
        // A limit of 35 pixels: 7x5 fills it, 6x6 is one pixel more.
        LimitCase{"atASetLimit", 35, 7, 5, 4, 28, 1, nullptr},
        LimitCase{"onePixelOverASetLimit", 35, 6, 6, 1, 8, 1,
                  "36 pixels exceeds the limit of 35 pixels"},
        // Products past 2^32, which a size_t of 32 bits wraps to a few bytes: each
        // is refused with its true size, as any oversize record is.
        LimitCase{"pixelsPast2To32", kDefault, 65537, 65536, 1, 65537, 1,
                  "image of 65537x65536 = 4295032832 pixels exceeds the limit of 8847360 pixels"},
        LimitCase{"bufferPast2To32", kDefault, 1, 4096, 1, 1048577, 1,
                  "pixel buffer of 4294971392 bytes (height x row step) exceeds the limit of "
                  "35389440 bytes"},
        LimitCase{"bufferJustPast2To32AtTheLargestLimit", kLargestMaxImagePixels, 16384, 32767,
                  4, 131077, 1,
                  "pixel buffer of 4295000059 bytes (height x row step) exceeds the limit of "
                  "2147483644 bytes"},
        // A raised limit lets larger frames through: 16384x16384 is 256 MB.
        LimitCase{"raisedLimitAcceptsTheLargeSquare", int64_t{16384} * 16384, 16384, 16384, 1,
                  16384, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(setMaxImagePixels, derivedLimitsFollowTheSetting) {
    EXPECT_EQ(maxImagePixels(), kDefaultMaxImagePixels);
    EXPECT_EQ(maxImageSide(), 4206);
    EXPECT_EQ(maxUnpackedImageBytes(), 35389440);
    ScopedMaxImagePixels limit(640 * 480);
    EXPECT_EQ(maxImagePixels(), 640 * 480);
    EXPECT_EQ(maxImageSide(), 783);  // floor(sqrt(614400))
    EXPECT_EQ(maxUnpackedImageBytes(), 4 * 640 * 480);
}

TEST(setMaxImagePixels, refusesLimitsOutsideItsRangeAndKeepsTheOldOne) {
    ScopedMaxImagePixels limit(1000);
    for (int64_t bad : {int64_t{0}, int64_t{-1}, kLargestMaxImagePixels + 1, INT64_MAX}) {
        try {
            setMaxImagePixels(bad);
            ADD_FAILURE() << bad << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("must be 1 to 536870911 pixels"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(maxImagePixels(), 1000);
    }
    setMaxImagePixels(kLargestMaxImagePixels);
    EXPECT_EQ(maxUnpackedImageBytes(), int64_t{4} * kLargestMaxImagePixels);
}

}  // namespace
