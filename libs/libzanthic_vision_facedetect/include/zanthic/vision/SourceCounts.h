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
#include <string>

#include "zanthic/common/Mutex.h"

namespace zanthic {

class SourceCounts {
  public:
    static constexpr size_t kLabelled = 256;
    static constexpr const char* kOtherLabel = "other";
    // Told each label once, with the count it reads (which lives as long as this).
    using Watch = std::function<void(const std::string& label, const std::atomic<uint64_t>& count)>;

    void count(const std::string& sourceId);
    // Calls onLabel for every label so far, and for each later one when it first counts.
    void watch(Watch onLabel);
    uint64_t of(const std::string& label) const;

  private:
    size_t slotOf(const std::string& label) EXCLUSIVE_LOCKS_REQUIRED(mutex);

    mutable common::Mutex mutex;
    std::map<std::string, size_t> slots GUARDED_BY(mutex);
    Watch watcher GUARDED_BY(mutex);
    size_t labelled GUARDED_BY(mutex) = 0;  // slots taken by sourceIds
    std::array<std::atomic<uint64_t>, kLabelled + 1> counts{};  // the last: kOtherLabel
};

}  // namespace zanthic
