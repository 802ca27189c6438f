#include "zanthic/metrics/Histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zanthic {
namespace metrics {
namespace {

// The quantile q as Prometheus's histogram_quantile reads it from the
// buckets: linear within the bucket that holds the rank.
double bucketQuantile(const Histogram::Snapshot& s, double q) {
    const double rank = q * static_cast<double>(s.cumulativeCounts.back());
    for (size_t i = 0; i < s.upperBounds.size(); ++i) {
        if (static_cast<double>(s.cumulativeCounts[i]) < rank) continue;
        const double below = i == 0 ? 0 : static_cast<double>(s.cumulativeCounts[i - 1]);
        const double lower = i == 0 ? 0 : s.upperBounds[i - 1];
        return lower + (s.upperBounds[i] - lower) * (rank - below) /
                           (static_cast<double>(s.cumulativeCounts[i]) - below);
    }
    return s.upperBounds.back();
}

// 400 figures spread evenly over median * (1 +- spread), as a run of
// detections or picture ages spreads around its median.
double bucketMedianOf(double median, double spread, std::vector<double> bounds) {
    Histogram histogram(std::move(bounds));
    const int n = 400;
    for (int i = 0; i < n; ++i) histogram.observe(median * (1 + spread * (2 * (i + 0.5) / n - 1)));
    return bucketQuantile(histogram.snapshot(), 0.5);
}

TEST(Histogram, secondsBoundsRiseByAQuarterFromOneMillisecondPastTwoSecondsThenReachTen) {
    const std::vector<double> bounds = Histogram::secondsBounds();
    ASSERT_GE(bounds.size(), 3u);
    EXPECT_EQ(bounds.front(), 0.001);
    EXPECT_EQ(bounds.back(), 10);
    size_t i = 1;
    for (; i < bounds.size() && bounds[i - 1] < 2; ++i) {
        EXPECT_NEAR(bounds[i] / bounds[i - 1], 1.25, 0.01) << "at " << bounds[i];
    }
    EXPECT_GE(bounds[i - 1], 2.0);
    EXPECT_EQ(std::vector<double>(bounds.begin() + i, bounds.end()), (std::vector<double>{5, 10}));
}

TEST(Histogram, medianFromTheSecondsBucketsLandsWithinFivePercentOfTheFigures) {
    for (double spread : {0.1, 0.3}) {
        for (double median = 0.0015; median <= 2; median *= 1.03) {
            EXPECT_NEAR(bucketMedianOf(median, spread, Histogram::secondsBounds()) / median, 1,
                        0.05)
                << "median " << median << " s, spread " << spread;
        }
    }
}

TEST(Histogram, genericDecadeBucketsMissADetectionMedianByAThird) {
    // What the buckets were: a 12.9 ms median read as about 17.5 ms.
    const std::vector<double> generic = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                         0.25,  0.5,    1,     2.5,  5,     10};
    EXPECT_GT(bucketMedianOf(0.0129, 0.2, generic) / 0.0129, 1.3);
    EXPECT_NEAR(bucketMedianOf(0.0129, 0.2, Histogram::secondsBounds()) / 0.0129, 1, 0.05);
}

}  // namespace
}  // namespace metrics
}  // namespace zanthic
