// The generated sample video is what the demo shows: 640x480 frames in which
// OpenCV's frontal-face cascade finds the faces, whose number changes as they
// come and go.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

namespace {

TEST(SampleVideo, showsFacesThatComeAndGo) {
    cv::VideoCapture capture(ZANTHIC_SAMPLE_VIDEO);
    ASSERT_TRUE(capture.isOpened()) << ZANTHIC_SAMPLE_VIDEO;
    cv::CascadeClassifier cascade(ZANTHIC_FACE_CASCADE);
    ASSERT_FALSE(cascade.empty()) << ZANTHIC_FACE_CASCADE;

    int frames = 0, withFaces = 0;
    std::set<size_t> faceCounts;
    cv::Mat frame, gray;
    while (capture.read(frame)) {
        ASSERT_EQ(frame.size(), cv::Size(640, 480));
        if (frames++ % 10 != 0) continue;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> faces;
        cascade.detectMultiScale(gray, faces, 1.1, 3, cv::CASCADE_SCALE_IMAGE, cv::Size(30, 30));
        withFaces += faces.empty() ? 0 : 1;
        faceCounts.insert(faces.size());
    }
    EXPECT_EQ(frames, 300);
    EXPECT_GE(withFaces, 25) << "of 30 sampled frames";
    EXPECT_TRUE(faceCounts.count(1) && faceCounts.count(2)) << "faces come and go";
}

}  // namespace
