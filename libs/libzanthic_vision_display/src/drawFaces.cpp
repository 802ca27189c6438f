#include "zanthic/vision/drawFaces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Scalar kWhite(255.0, 255.0, 255.0, 0.0);

bool fitsInt(long value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

int64_t squareRootFloor(int64_t value) {
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
    while (root * root > value) --root;
    while ((root + 1) * (root + 1) <= value) ++root;
    return root;
}

// A closed range of dy values.
struct Span {
    int64_t first, last;
};

// Draws what cv::circle draws with thickness 1, LINE_8 and shift 0, in time
// bounded by the image rather than by the radius (OpenCV walks the whole
// outline: about 4 s for a radius of 1e9). OpenCV's midpoint walk visits dy =
// 0, 1, ... while dx >= dy, that is while 2 dy^2 <= r^2, with dx =
// floor(sqrt(r^2 - dy^2)), and sets the eight points (cx +- dx, cy +- dy) and
// (cx +- dy, cy +- dx) that lie in the image. Only the dy values that put a row
// cy +- dy or a column cx +- dy inside the image can set any, at most
// 2 x (width + height) of them, so only those are visited. 64-bit arithmetic
// throughout: centre +- radius need not fit 32 bits. Where it does not, OpenCV's
// own 32-bit sums overflow and it leaves out arcs that cross the image; this
// draws them.
class ClippedCircle {
  public:
    ClippedCircle(cv::Mat& image, const unsigned char* colour)
        : image_(image), colour_(colour), pixelBytes_(image.elemSize()) {}

    // OpenCV draws such a circle as fast, and its sums cannot overflow.
    bool liesInside(int64_t cx, int64_t cy, int64_t r) const {
        return cx - r >= 0 && cx + r < width() && cy - r >= 0 && cy + r < height();
    }

    void draw(int64_t cx, int64_t cy, int64_t r) const {
        if (cannotTouchImage(cx, cy, r)) return;
        const int64_t lastDy = squareRootFloor(r * r / 2);
        std::array<Span, 4> spans = {Span{cy - (height() - 1), cy},  // rows cy - dy
                                     Span{-cy, height() - 1 - cy},   // rows cy + dy
                                     Span{cx - (width() - 1), cx},   // columns cx - dy
                                     Span{-cx, width() - 1 - cx}};   // columns cx + dy
        for (Span& span : spans) {
            span.first = std::max<int64_t>(span.first, 0);
            span.last = std::min(span.last, lastDy);
        }
        std::sort(spans.begin(), spans.end(),
                  [](const Span& a, const Span& b) { return a.first < b.first; });
        int64_t next = 0;  // the spans overlap: each dy once
        for (const Span& span : spans) {
            for (int64_t dy = std::max(span.first, next); dy <= span.last; ++dy) {
                const int64_t dx = squareRootFloor(r * r - dy * dy);
                putEight(cx, cy, dx, dy);
            }
            next = std::max(next, span.last + 1);
        }
    }

  private:
    int64_t width() const { return image_.cols; }
    int64_t height() const { return image_.rows; }

    // Every point the walk sets lies at a distance d from the centre with
    // r - 1 < d <= r: a circle whose ring misses the image sets nothing in it.
    bool cannotTouchImage(int64_t cx, int64_t cy, int64_t r) const {
        const int64_t nearX = cx < 0 ? -cx : std::max<int64_t>(cx - (width() - 1), 0);
        const int64_t nearY = cy < 0 ? -cy : std::max<int64_t>(cy - (height() - 1), 0);
        if (nearX > r || nearY > r || nearX * nearX + nearY * nearY > r * r) return true;
        const int64_t farX = std::max(std::abs(cx), std::abs(cx - (width() - 1)));
        const int64_t farY = std::max(std::abs(cy), std::abs(cy - (height() - 1)));
        return farX < r && farY < r && farX * farX + farY * farY <= (r - 1) * (r - 1);
    }

    void putEight(int64_t cx, int64_t cy, int64_t dx, int64_t dy) const {
        put(cx - dx, cy - dy);
        put(cx + dx, cy - dy);
        put(cx - dx, cy + dy);
        put(cx + dx, cy + dy);
        put(cx - dy, cy - dx);
        put(cx + dy, cy - dx);
        put(cx - dy, cy + dx);
        put(cx + dy, cy + dx);
    }

    void put(int64_t x, int64_t y) const {
        if (x < 0 || x >= width() || y < 0 || y >= height()) return;
        std::memcpy(image_.ptr(static_cast<int>(y), static_cast<int>(x)), colour_, pixelBytes_);
    }

    cv::Mat& image_;
    const unsigned char* colour_;
    size_t pixelBytes_;
};

}  // namespace

void drawFaces(IplImage* image, ImageRegionListRecord* regionList) {
    if (regionList->regions.empty()) return;
    // The same view and colour conversion as cvCircle.
    cv::Mat canvas = cv::cvarrToMat(image);
    const cv::Mat colour(1, 1, canvas.type(), kWhite);
    const ClippedCircle circle(canvas, colour.ptr());
    for (const ImageRegionRecord& region : regionList->regions) {
        const long centreX = std::lrint(region.x + region.width * 0.5);
        const long centreY = std::lrint(region.y + region.height * 0.5);
        // The sum is taken in 64 bits: two large 32-bit sizes must not wrap.
        const long radius =
            std::lrint(static_cast<double>(int64_t{region.width} + region.height) * 0.25);
        if (!fitsInt(centreX) || !fitsInt(centreY) || radius < 0 || !fitsInt(radius)) continue;
        if (circle.liesInside(centreX, centreY, radius))
            cv::circle(canvas, cv::Point(static_cast<int>(centreX), static_cast<int>(centreY)),
                       static_cast<int>(radius), kWhite, 1, cv::LINE_8, 0);
        else
            circle.draw(centreX, centreY, radius);
    }
}
