#pragma once
// Face lists published per camera, for the metrics: at most kLabelled
// sourceIds are counted apart, the rest (and ids that name no camera)
// together under kOtherLabel, so that made-up ids cannot grow the series
// without bound.
//
// Threads: count on one thread; watch and of from any.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "zanthic/common/Mutex.h"

namespace zanthic {

class SourceCounts {
  public:
    static constexpr size_t kLabelled = 256;
    static constexpr const char* kOtherLabel = "other";
    // Reads one label's count; it may outlive the SourceCounts (a metrics
    // series registered late keeps what it reads alive).
    using Read = std::function<uint64_t()>;
    // Told each label once, with its count.
    using Watch = std::function<void(const std::string& label, Read read)>;

    void count(const std::string& sourceId);
    // Calls onLabel for every label so far, and for each later one when it first counts.
    void watch(Watch onLabel);
    uint64_t of(const std::string& label) const;

  private:
    size_t slotOf(const std::string& label) EXCLUSIVE_LOCKS_REQUIRED(mutex);

    mutable common::Mutex mutex;
    std::map<std::string, size_t> slots GUARDED_BY(mutex);
    Watch watcher GUARDED_BY(mutex);
    size_t labelled GUARDED_BY(mutex) = 0;                            // slots taken by sourceIds
    using Counts = std::array<std::atomic<uint64_t>, kLabelled + 1>;  // the last: kOtherLabel
    Read readerOf(size_t slot) const;
    const std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

}  // namespace zanthic
