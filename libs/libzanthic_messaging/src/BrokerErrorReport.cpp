#include "zanthic/BrokerErrorReport.h"

#include <iostream>

namespace zanthic {

void BrokerErrorReport::failed(const std::string& what) {
    ++failures_;
    if (repeats_ == Repeats::sayOncePerText && failures_ > 1 && what == lastText_) return;
    lastText_ = what;
    // One write, so that lines of several threads do not interleave.
    std::cout << (kUnknownMessagingError + what + "\n") << std::flush;
}

uint64_t BrokerErrorReport::succeeded() {
    const uint64_t failures = failures_;
    failures_ = 0;
    lastText_.clear();
    return failures;
}

}  // namespace zanthic
