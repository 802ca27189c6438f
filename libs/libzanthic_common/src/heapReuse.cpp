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

bool tune() {
    const char* wanted = std::getenv("ZANTHIC_HEAP_REUSE");
    if ((wanted && std::strcmp(wanted, "0") == 0) || setFromEnvironment()) return false;
#if defined(__GLIBC__)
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
