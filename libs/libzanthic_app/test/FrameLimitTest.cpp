// The frame limits' flags: each reaches the library, and values out of range
// are named and change nothing.
#include "zanthic/app/FrameLimit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zanthic/vision/imageUtils.h"
#include "zanthic/vision/jpegImage.h"

namespace zanthic {
namespace app {
namespace {

// The problem of the command line args, empty when it applied.
std::string applyFlags(std::vector<const char*> args) {
    FrameLimit limit;
    Options options("prog", "test");
    limit.addTo(options);
    args.insert(args.begin(), "prog");
    testing::internal::CaptureStdout();
    const ExitStatus end = options.parse(static_cast<int>(args.size()), args.data());
    testing::internal::GetCapturedStdout();
    if (end) return "status " + std::to_string(*end);
    return limit.apply().message();
}

TEST(FrameLimit, jpegCostFlagsReachTheDecoderAndOutOfRangeOnesAreNamed) {
    struct Restore {
        int64_t pixels = maxImagePixels();
        JpegCostLimits jpeg = jpegCostLimits();
        ~Restore() {
            setMaxImagePixels(pixels);
            setJpegCostLimits(jpeg);
        }
    } restore;
    ASSERT_EQ(applyFlags({"--max-jpeg-scans", "3", "--max-jpeg-pixels-per-byte", "90"}), "");
    EXPECT_EQ(jpegCostLimits().scans, 3);
    EXPECT_EQ(jpegCostLimits().pixelsPerByte, 90);
    ASSERT_EQ(applyFlags({}), "");
    EXPECT_EQ(jpegCostLimits().scans, JpegCostLimits().scans);
    EXPECT_EQ(jpegCostLimits().pixelsPerByte, JpegCostLimits().pixelsPerByte);
    struct Case {
        std::vector<const char*> args;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {{"--max-jpeg-scans", "0"}, "--max-jpeg-scans must be from 1 to 1000, not 0"},
        {{"--max-jpeg-scans", "1001"}, "--max-jpeg-scans must be from 1 to 1000, not 1001"},
        {{"--max-jpeg-pixels-per-byte", "0"},
         "--max-jpeg-pixels-per-byte must be from 1 to 1048576, not 0"},
        {{"--max-jpeg-scans", "few"}, "status 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applyFlags(c.args), c.problem);
        EXPECT_EQ(jpegCostLimits().scans, JpegCostLimits().scans) << "unchanged";
    }
}

}  // namespace
}  // namespace app
}  // namespace zanthic
