#include "zanthic/ArrivedPass.h"

#include <algorithm>

namespace zanthic {

size_t arrivedBacklog(uint32_t window) {
    return std::max<uint32_t>(1, window / 4);
}

ArrivedStep arrivedStep(const ArrivedPassSeen& seen) {
    switch (seen.last) {
        case ArrivedFetch::took:
            return seen.longestPassed ? ArrivedStep::end : ArrivedStep::fetch;
        case ArrivedFetch::windowEmpty: {
            const bool live =
                seen.taken > 0 && seen.lastCreated != 0 && seen.lastCreated >= seen.began;
            return seen.taken < arrivedBacklog(seen.window) || live ? ArrivedStep::end
                                                                    : ArrivedStep::waitQuiet;
        }
        case ArrivedFetch::quietEmpty:
            break;
    }
    return ArrivedStep::end;
}

}  // namespace zanthic
