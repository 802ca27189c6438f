// drawFaces draws exactly what cv::circle draws, wherever the circle lies, in
// time bounded by the image: circles of any radius that miss the image cost
// nothing and those that cross it cost at most a walk along its borders.
#include "zanthic/vision/drawFaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

struct Circle {
    int64_t x, y, radius;
};

// A region whose drawFaces circle is exactly c: a square of side 2r at c - r.
ImageRegionRecord regionFor(const Circle& c) {
    return ImageRegionRecord{
        0, static_cast<int32_t>(c.x - c.radius), static_cast<int32_t>(c.y - c.radius),
        static_cast<int32_t>(2 * c.radius), static_cast<int32_t>(2 * c.radius)};
}

void drawWithDrawFaces(cv::Mat& canvas, const std::vector<Circle>& circles) {
    ImageRegionListRecord list{};
    for (const Circle& c : circles) list.regions.push_back(regionFor(c));
    IplImage image = cvIplImage(canvas);
    drawFaces(&image, &list);
}

// Draws one circle both ways on copies of one canvas, reusing their memory.
class Comparison {
  public:
    explicit Comparison(cv::Mat blank) : blank_(std::move(blank)) {}

    bool samePixels(const Circle& c) {
        blank_.copyTo(theirs_);
        cv::circle(theirs_, cv::Point(static_cast<int>(c.x), static_cast<int>(c.y)),
                   static_cast<int>(c.radius), cv::Scalar(255, 255, 255, 0), 1, cv::LINE_8, 0);
        blank_.copyTo(mine_);
        drawWithDrawFaces(mine_, {c});
        return cv::norm(mine_, theirs_, cv::NORM_INF) == 0.0;
    }

    std::string describe(const Circle& c) const {
        return "circle (" + std::to_string(c.x) + "," + std::to_string(c.y) + ") r " +
               std::to_string(c.radius) + " on " + std::to_string(blank_.cols) + "x" +
               std::to_string(blank_.rows) + "x" + std::to_string(blank_.channels());
    }

  private:
    cv::Mat blank_, mine_, theirs_;
};

// A grey canvas with noise, so that a pixel set twice or a wrong channel shows.
cv::Mat blankCanvas(int width, int height, int type, unsigned seed) {
    cv::Mat canvas(height, width, type);
    cv::theRNG().state = seed;
    cv::randu(canvas, cv::Scalar::all(0), cv::Scalar::all(200));
    return canvas;
}

struct CanvasCase {
    const char* name;
    int width, height, type;
};

void PrintTo(const CanvasCase& c, std::ostream* os) {
    *os << c.name;
}

class SameAsOpenCv : public ::testing::TestWithParam<CanvasCase> {};

TEST_P(SameAsOpenCv, randomCirclesInsideOnTheEdgesAndFarOutside) {
    const CanvasCase& c = GetParam();
    Comparison compare(blankCanvas(c.width, c.height, c.type, 7));
    std::mt19937 random(20261222u + static_cast<unsigned>(c.width * 31 + c.height));
    auto uniform = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    auto coordinate = [&](int64_t size) -> int64_t {
        switch (uniform(0, 3)) {
            case 0:
                return uniform(0, size - 1);  // inside
            case 1:
                return uniform(-2, 1) + (uniform(0, 1) ? 0 : size - 1);  // on an edge
            case 2:
                return uniform(-6000, -1);  // beyond the left or top
            default:
                return size + uniform(0, 6000);  // beyond the right or bottom
        }
    };
    int mismatches = 0;
    for (int i = 0; i < 1200 && mismatches < 5; ++i) {
        // Radii of every size up to 5000, small ones more often.
        const int64_t radius = uniform(0, 2) == 0 ? uniform(0, 40) : uniform(0, 5000);
        const Circle circle{coordinate(c.width), coordinate(c.height), radius};
        if (!compare.samePixels(circle)) {
            ADD_FAILURE() << compare.describe(circle);
            ++mismatches;
        }
    }
}

TEST_P(SameAsOpenCv, ringsThatJustTouchOrJustMissTheImage) {
    const CanvasCase& c = GetParam();
    Comparison compare(blankCanvas(c.width, c.height, c.type, 11));
    const int64_t w = c.width, h = c.height;
    std::vector<Circle> circles;
    for (int64_t r : {int64_t{1}, int64_t{7}, int64_t{50}, int64_t{1000}}) {
        for (int64_t d : {int64_t{-1}, int64_t{0}, int64_t{1}}) {
            // Outside, beyond each side, the ring reaching the edge, or just short of it.
            circles.push_back({-r + d, h / 2, r});
            circles.push_back({w - 1 + r + d, h / 2, r});
            circles.push_back({w / 2, -r + d, r});
            circles.push_back({w / 2, h - 1 + r + d, r});
            circles.push_back({-r + d, -r + d, r});
        }
    }
    // Enclosing the image, the ring passing through or just beyond its far corner.
    const int64_t corner =
        static_cast<int64_t>(std::sqrt(double((w - 1) * (w - 1) + (h - 1) * (h - 1))));
    for (int64_t r = std::max<int64_t>(corner - 2, 0); r <= corner + 3; ++r) {
        circles.push_back({0, 0, r});
        circles.push_back({w - 1, h - 1, r});
        circles.push_back({(w - 1) / 2, (h - 1) / 2, r});
    }
    for (const Circle& circle : circles)
        EXPECT_TRUE(compare.samePixels(circle)) << compare.describe(circle);
}

TEST_P(SameAsOpenCv, largeCirclesCrossingTheImage) {
    const CanvasCase& c = GetParam();
    Comparison compare(blankCanvas(c.width, c.height, c.type, 13));
    std::mt19937 random(99u + static_cast<unsigned>(c.width));
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
    for (int i = 0; i < 6; ++i) {
        // Through a point of the image, from a centre far away in any direction.
        const int64_t radius = int64_t{100000} << (2 * i % 7);  // up to 6.4e6
        const double a = angle(random);
        const int64_t px = int64_t(random() % uint32_t(c.width));
        const int64_t py = int64_t(random() % uint32_t(c.height));
        const Circle circle{px - std::llround(radius * std::cos(a)),
                            py - std::llround(radius * std::sin(a)), radius};
        EXPECT_TRUE(compare.samePixels(circle)) << compare.describe(circle);
    }
}

INSTANTIATE_TEST_SUITE_P(Canvases, SameAsOpenCv,
                         ::testing::Values(CanvasCase{"gray37x23", 37, 23, CV_8UC1},
                                           CanvasCase{"bgr201x151", 201, 151, CV_8UC3},
                                           CanvasCase{"bgra321x241", 321, 241, CV_8UC4},
                                           CanvasCase{"bgr1x1", 1, 1, CV_8UC3},
                                           CanvasCase{"grayColumn3x301", 3, 301, CV_8UC1},
                                           CanvasCase{"bgrRow299x2", 299, 2, CV_8UC3}),
                         [](const auto& info) { return std::string(info.param.name); });

using Clock = std::chrono::steady_clock;

// The fastest of a few runs of draw, in milliseconds: the machine is shared.
template <typename Draw>
double fastestMs(int runs, Draw draw) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        draw();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

TEST(drawFaces, fortyGiantCirclesCrossingAndFortyMissingDrawInWellUnder50Ms) {
    const int64_t r = 1000000000;  // OpenCV walks such a circle in about 4 s
    std::mt19937 random(5);
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
    std::vector<Circle> crossing, missing;
    for (int i = 0; i < 40; ++i) {
        const double a = angle(random);
        const int64_t px = random() % 640, py = random() % 480;
        crossing.push_back(
            {px - std::llround(r * std::cos(a)), py - std::llround(r * std::sin(a)), r});
    }
    for (int i = 0; i < 20; ++i) {
        missing.push_back({-r - 1 - i * 1000, 240, r});  // beyond the left edge
        missing.push_back({320 + i, 240 - i, r});        // the image deep inside the ring
    }
    cv::Mat canvas(480, 640, CV_8UC3, cv::Scalar::all(0));

    // Each crossing circle is drawn, next to the image point it was aimed through.
    for (size_t i = 0; i < crossing.size(); ++i) {
        canvas.setTo(cv::Scalar::all(0));
        drawWithDrawFaces(canvas, {crossing[i]});
        EXPECT_GT(cv::countNonZero(canvas.reshape(1)), 0) << "crossing circle " << i;
    }
    canvas.setTo(cv::Scalar::all(0));
    drawWithDrawFaces(canvas, missing);
    EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 0);

    std::vector<Circle> giants = crossing;
    giants.insert(giants.end(), missing.begin(), missing.end());
    const std::vector<Circle> ordinary = {{280, 107, 60}, {40, 40, 30}, {450, 340, 45}};
    const double giantMs = fastestMs(3, [&] { drawWithDrawFaces(canvas, giants); });
    const double ordinaryMs = fastestMs(3, [&] { drawWithDrawFaces(canvas, ordinary); });
    std::cout << "80 circles of radius 1e9: " << giantMs
              << " ms; one VGA frame with 3 faces: " << ordinaryMs << " ms; ratio "
              << giantMs / ordinaryMs << std::endl;
    EXPECT_LT(giantMs, 50.0);
}

}  // namespace
