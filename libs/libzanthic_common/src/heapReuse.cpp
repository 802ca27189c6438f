#include "zanthic/common/heapReuse.h"

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zanthic {
namespace common {

namespace {

constexpr int kMmapThreshold = 16 << 20;  // the most glibc takes on 32-bit hosts
constexpr int kTrimThreshold = 32 << 20;

bool setFromEnvironment() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && (std::strstr(tunables, "malloc.mmap_threshold") ||
                     std::strstr(tunables, "malloc.trim_threshold")))
        return true;
    return std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_");
}

bool arenasSetFromEnvironment() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return (tunables && std::strstr(tunables, "malloc.arena_max")) || std::getenv("MALLOC_ARENA_MAX");
}

bool tune() {
    const char* wanted = std::getenv("ZANTHIC_HEAP_REUSE");
    if ((wanted && std::strcmp(wanted, "0") == 0) || setFromEnvironment()) return false;
#if defined(__GLIBC__)
    // On 32-bit hosts glibc grows a thread's own arena in heaps of 1 MiB and
    // unmaps each heap once its blocks are freed, whatever the thresholds, so a
    // frame faults in again every time; one arena keeps every thread on the
    // main heap, which the thresholds hold.
    if (sizeof(void*) == 4 && !arenasSetFromEnvironment()) mallopt(M_ARENA_MAX, 1);
    return mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1 &&
           mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
#else
    return false;
#endif
}

}  // namespace

bool keepFreedHeapForReuse() {
    static const bool tuned = tune();
    return tuned;
}

}  // namespace common
}  // namespace zanthic
