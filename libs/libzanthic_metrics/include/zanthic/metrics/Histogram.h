#pragma once
// A histogram of measurements (seconds) over fixed bucket bounds, as a
// Prometheus histogram counts them.
//
// Threads: observe may be called from one thread while snapshot is called
// from others; both only touch atomics, so a scrape never holds up a worker.
// A snapshot taken during an observe may see its bucket before its sum.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zanthic {
namespace metrics {

class Histogram {
  public:
    struct Snapshot {
        std::vector<double> upperBounds;
        std::vector<uint64_t> cumulativeCounts;  // one per bound, then +Inf (the count)
        double sum = 0;
    };

    // A detection, or the age of a picture: 1 ms to about 2.5 s in steps of
    // x1.25 (3 significant digits), so that a quantile read from the buckets
    // lands within a few percent of the figures' own; then 5 s and 10 s for
    // the ages of pictures held up by an outage.
    static std::vector<double> secondsBounds();

    explicit Histogram(std::vector<double> upperBounds = secondsBounds());

    void observe(double value);
    Snapshot snapshot() const;

  private:
    std::vector<double> upperBounds_;
    std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // per bucket, +Inf last
    std::atomic<double> sum_{0};
};

// Observes nowMs - creationTimeMs in seconds: the age of a picture made at
// creationTimeMs (epoch ms). A picture that carries no creation-time (0)
// observes nothing; a clock step back counts as age 0.
void observeAge(Histogram& histogram, int64_t creationTimeMs, int64_t nowMs);

}  // namespace metrics
}  // namespace zanthic
