#pragma once
// Minor page faults of the whole process (fresh pages the kernel had to map)
// per body, leaving out the first bodies of a run, whose buffers are new in
// any case.
#include <sys/resource.h>

namespace bench {

class FaultCounter {
  public:
    static constexpr int kWarmUpBodies = 5;

    // Called as each body arrives.
    void arrived() {
        ++bodies_;
        if (bodies_ < kWarmUpBodies) return;
        last_ = soFar();
        if (bodies_ == kWarmUpBodies) first_ = last_;
    }
    double perBody() const {
        return bodies_ > kWarmUpBodies
                   ? static_cast<double>(last_ - first_) / (bodies_ - kWarmUpBodies)
                   : 0;
    }

  private:
    static long soFar() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }

    int bodies_ = 0;
    long first_ = 0, last_ = 0;
};

}  // namespace bench
