/*
 * Counts per source label in a bounded table: the first kLabelled labels get slots of their own,
 * while later labels and ids with a problem share the slot of kOtherLabel. A watcher gets a reader
 * for each label, both those known when it is set and those added later.
 */
#include "zanthic/vision/SourceCounts.h"

#include <utility>

#include "zanthic/topology.h"

namespace zanthic {

size_t SourceCounts::slotOf(const std::string& label) {
    auto known = slots.find(label);
    if (known != slots.end()) return known->second;
    const bool apart = label != kOtherLabel && labelled < kLabelled;
    const size_t slot = apart ? labelled++ : kLabelled;
    // Past the limit only kOtherLabel is stored, not the new label, so slots stops growing and the
    // watcher hears of the shared slot once.
    auto made = slots.emplace(apart ? label : std::string(kOtherLabel), slot);
    if (made.second && watcher) watcher(made.first->first, readerOf(slot));
    return slot;
}

SourceCounts::Read SourceCounts::readerOf(size_t slot) const {
    // The reader holds its own copy of counts instead of this, and reads without the mutex.
    return [counts = counts, slot] { return (*counts)[slot].load(std::memory_order_relaxed); };
}

void SourceCounts::count(const std::string& sourceId) {
    const std::string label = topology::sourceIdProblem(sourceId) ? kOtherLabel : sourceId;
    common::MutexLock lock(mutex);
    (*counts)[slotOf(label)].fetch_add(1, std::memory_order_relaxed);
}

void SourceCounts::watch(Watch onLabel) {
    common::MutexLock lock(mutex);
    watcher = std::move(onLabel);
    if (watcher)
        for (const auto& [label, slot] : slots) watcher(label, readerOf(slot));
}

uint64_t SourceCounts::of(const std::string& label) const {
    common::MutexLock lock(mutex);
    auto known = slots.find(label);
    return known == slots.end() ? 0 : (*counts)[known->second].load(std::memory_order_relaxed);
}

}  // namespace zanthic
