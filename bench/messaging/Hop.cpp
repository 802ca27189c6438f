/*
 * Picks a percentile from a sorted copy by nearest rank, without interpolating.
 */
#include "Hop.h"

#include <algorithm>

namespace bench {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // p must lie in 0 to 1. Four values at 0.5: 1.5 + 0.5 = 2, the third smallest.
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace bench
