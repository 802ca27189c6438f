/*
 * Checks what FaceDetector::findFaces returns, prints and leaves in its storage, on photos with
 * and without faces and on input that makes OpenCV throw. The expected faces come from
 * cv::CascadeClassifier run on the same photo with the same settings, from one pinned rectangle,
 * or from a known count. A test loads a cascade, wraps a cv::Mat in an IplImage, starts capturing
 * stdout and then detects. The printed line is parsed back and compared with the record, so the
 * two must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "haarTestSupport.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/vision/FaceDetector.h"

namespace {

using zanthic::testing::CaptureStdout;

using haar_test::Cascade;
using haar_test::loadCascade;
using haar_test::storageIsEmpty;

// Keeps the record's order, so comparing the result with another vector checks the sequence of the
// faces as well as their positions.
std::vector<cv::Rect> rectsOf(const ImageRegionListRecord& record) {
    std::vector<cv::Rect> out;
    for (const ImageRegionRecord& r : record.regions) out.emplace_back(r.x, r.y, r.width, r.height);
    return out;
}

// The count and the time from a "num faces = " line, or -1s when it is not one.
std::tuple<int, double> parseLine(const std::string& line) {
    // regex_match must consume the whole text, newline included, so a second line or other output
    // also gives the -1s. For example, "num faces = 2,\tdetection time = 31.5 ms\n" gives {2,
    // 31.5}; the e, + and - let a time in exponent form through.
    static const std::regex form("num faces = (\\d+),\tdetection time = ([0-9.e+-]+) ms\n");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return {-1, -1.0};
    return {std::stoi(m[1]), std::stod(m[2])};
}

TEST(FaceDetector, findsTheFacesOfDetectMultiScaleOnRealPhotosInItsOrder) {
    // The rectangles are compared in order, and with several threads OpenCV may gather its
    // candidates in a varying order.
    haar_test::SingleThreadedOpenCv oneThread;
    struct Case {
        const char* photo;
        std::string cascade;
        int flags;
        CvSize minSize;
    };
    const std::vector<Case> cases = {
        {"astronaut640", haar_test::haarFrontalFaceAlt(), CV_HAAR_SCALE_IMAGE, cvSize(30, 30)},
        {"astronaut", haar_test::haarFrontalFaceAlt(), CV_HAAR_SCALE_IMAGE, cvSize(30, 30)},
        {"messi", haar_test::lbpFrontalFace(), CV_HAAR_SCALE_IMAGE, cvSize(30, 30)},
        {"mosaic", haar_test::haarFrontalFaceAlt(), 0, cvSize(20, 20)},
        {"fruits", haar_test::haarFrontalFaceAlt(), CV_HAAR_SCALE_IMAGE, cvSize(30, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.cascade);
        cv::Mat photo = haar_test::photo(c.photo);
        ASSERT_FALSE(photo.empty());
        std::vector<cv::Rect> expected;
        cv::CascadeClassifier(c.cascade).detectMultiScale(
            photo, expected, 1.1, 3, c.flags, cv::Size(c.minSize.width, c.minSize.height));

        // The detector gets only the raw pointer, so the cascade is declared before it and
        // destroyed after it.
        Cascade cascade = loadCascade(c.cascade);
        ASSERT_NE(cascade, nullptr);
        FaceDetector detector(cascade.get(), 1.1, 3, c.flags, c.minSize);
        // cvIplImage makes a header over the photo's pixels without copying them, so photo must
        // outlive image.
        IplImage image = cvIplImage(photo);
        // Starts after the reference detection and anew for each case, so the text holds one
        // findFaces call's output, as parseLine needs.
        CaptureStdout out;
        std::unique_ptr<ImageRegionListRecord> record(detector.findFaces(&image));

        ASSERT_NE(record, nullptr);
        EXPECT_EQ(rectsOf(*record), expected);
        EXPECT_EQ(std::get<0>(parseLine(out.text())), static_cast<int>(expected.size()))
            << out.text();
        EXPECT_EQ(record->sourceId, "cam0");
        EXPECT_EQ(record->detectorId, "faceDetect0");
        EXPECT_EQ(std::vector<int64_t>({record->reserved1, record->reserved2, record->reserved3,
                                        record->reserved4, record->reserved5}),
                  std::vector<int64_t>(5, 0));
        for (const ImageRegionRecord& r : record->regions) EXPECT_EQ(r.reserved, 0);
        // The record is still held here, so the storage has to be empty before the caller lets go
        // of its result.
        EXPECT_TRUE(storageIsEmpty(detector.storage));
    }
}

TEST(FaceDetector, findsThePlatformReferenceFaceWithTheDefaultSettings) {
    Cascade cascade = loadCascade(haar_test::haarFrontalFaceAlt());
    FaceDetector detector(cascade.get(), 1.1, 3, CV_HAAR_SCALE_IMAGE, cvSize(30, 30));
    cv::Mat photo = haar_test::photo("astronaut640");
    ASSERT_FALSE(photo.empty());
    IplImage image = cvIplImage(photo);
    CaptureStdout out;
    std::unique_ptr<ImageRegionListRecord> record(detector.findFaces(&image));
    ASSERT_EQ(record->regions.size(), 1u);
    const ImageRegionRecord& face = record->regions[0];
    // An exact match: a shift of a single pixel in the place or size of the face fails.
    EXPECT_EQ(std::make_tuple(face.reserved, face.x, face.y, face.width, face.height),
              std::make_tuple(0, 220, 47, 121, 121));
}

TEST(FaceDetector, imageWithoutFaceGivesEmptyRegionsAndAZeroCountLine) {
    Cascade cascade = loadCascade(haar_test::haarFrontalFaceAlt());
    FaceDetector detector(cascade.get(), 1.1, 3, CV_HAAR_SCALE_IMAGE, cvSize(30, 30));
    // One detector serves both photos, so anything left over from the first would show in the
    // second.
    for (const char* name : {"grey", "fruits"}) {
        cv::Mat photo = haar_test::photo(name);
        ASSERT_FALSE(photo.empty()) << name;
        IplImage image = cvIplImage(photo);
        CaptureStdout out;
        std::unique_ptr<ImageRegionListRecord> record(detector.findFaces(&image));
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->regions.empty()) << name;
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // time that follows varies from run to run.
        EXPECT_EQ(out.text().rfind("num faces = 0,\tdetection time = ", 0), 0u) << out.text();
        EXPECT_TRUE(storageIsEmpty(detector.storage)) << name;
    }
}

// The line is byte-exact; its time covers the detection and is in milliseconds.
TEST(FaceDetector, lineGivesCountAndDetectionTimeInMilliseconds) {
    Cascade cascade = loadCascade(haar_test::haarFrontalFaceAlt());
    FaceDetector detector(cascade.get(), 1.1, 3, CV_HAAR_SCALE_IMAGE, cvSize(30, 30));
    cv::Mat photo = haar_test::photo("astronaut640");
    IplImage image = cvIplImage(photo);
    CaptureStdout out;
    const auto before = std::chrono::steady_clock::now();
    std::unique_ptr<ImageRegionListRecord> record(detector.findFaces(&image));
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count();

    int count;
    double ms;
    std::tie(count, ms) = parseLine(out.text());
    EXPECT_EQ(count, 1) << out.text();
    // With a wall time of 40 ms the printed time must lie above 20 and at most at 40.1, so a
    // figure in seconds (0.04) or microseconds (40000) fails. The 0.1 leaves room for the rounding
    // of the printed value.
    EXPECT_GT(ms, 0.5 * wallMs) << out.text();
    EXPECT_LE(ms, wallMs + 0.1) << out.text();
    // Default formatting of a double: at most six significant digits.
    const std::string text = out.text();
    // The first "= " is at index 10, before the count; searching from 12 finds the one before the
    // time, and the 2 steps over it.
    const std::string number = text.substr(text.find("= ", 12) + 2);
    EXPECT_LE(std::count_if(number.begin(), number.begin() + number.find(' '), ::isdigit), 6)
        << text;
}

// A null cascade is found by OpenCV at the first detection, and so is an image
// it cannot search; neither leaks the record nor leaves anything in the storage.
TEST(FaceDetector, detectionErrorsPassToTheCallerAndLeaveTheStorageEmpty) {
    cv::Mat photo = haar_test::photo("astronaut640");
    IplImage image = cvIplImage(photo);
    cv::Mat twoChannels(480, 640, CV_8UC2, cv::Scalar::all(0));
    IplImage twoChannelImage = cvIplImage(twoChannels);

    // Building the detector on a null cascade must not throw: this line is outside EXPECT_THROW,
    // so an exception here would fail the test.
    FaceDetector withoutCascade(nullptr, 1.1, 3, CV_HAAR_SCALE_IMAGE, cvSize(30, 30));
    CaptureStdout out;
    EXPECT_THROW(withoutCascade.findFaces(&image), cv::Exception);
    EXPECT_TRUE(storageIsEmpty(withoutCascade.storage));

    Cascade cascade = loadCascade(haar_test::haarFrontalFaceAlt());
    FaceDetector detector(cascade.get(), 1.1, 3, CV_HAAR_SCALE_IMAGE, cvSize(30, 30));
    EXPECT_THROW(detector.findFaces(&twoChannelImage), cv::Exception);
    EXPECT_TRUE(storageIsEmpty(detector.storage));
    // The capture spans both failed calls, so this shows that a detection that throws prints no
    // count line. It has to come before the successful detection below, which prints one.
    EXPECT_EQ(out.text(), "");

    // The detector still works after an error.
    std::unique_ptr<ImageRegionListRecord> record(detector.findFaces(&image));
    EXPECT_EQ(record->regions.size(), 1u);
}

}  // namespace
