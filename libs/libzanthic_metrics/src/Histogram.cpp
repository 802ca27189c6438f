#include "zanthic/metrics/Histogram.h"

#include <algorithm>
#include <utility>

namespace zanthic {
namespace metrics {

std::vector<double> Histogram::secondsBounds() {
    return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

Histogram::Histogram(std::vector<double> upperBounds)
    : upperBounds_(std::move(upperBounds)),
      counts_(new std::atomic<uint64_t>[upperBounds_.size() + 1]) {
    std::sort(upperBounds_.begin(), upperBounds_.end());
    for (size_t i = 0; i <= upperBounds_.size(); ++i) counts_[i] = 0;
}

void Histogram::observe(double value) {
    const size_t bucket =
        std::lower_bound(upperBounds_.begin(), upperBounds_.end(), value) - upperBounds_.begin();
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    double sum = sum_.load(std::memory_order_relaxed);
    while (!sum_.compare_exchange_weak(sum, sum + value, std::memory_order_relaxed)) {
    }
}

Histogram::Snapshot Histogram::snapshot() const {
    Snapshot snapshot;
    snapshot.upperBounds = upperBounds_;
    uint64_t total = 0;
    for (size_t i = 0; i <= upperBounds_.size(); ++i) {
        total += counts_[i].load(std::memory_order_relaxed);
        snapshot.cumulativeCounts.push_back(total);
    }
    snapshot.sum = sum_.load(std::memory_order_relaxed);
    return snapshot;
}

void observeAge(Histogram& histogram, int64_t creationTimeMs, int64_t nowMs) {
    if (creationTimeMs <= 0) return;
    histogram.observe(std::max<int64_t>(0, nowMs - creationTimeMs) / 1000.0);
}

}  // namespace metrics
}  // namespace zanthic
