/*
 * Checks the limit flags and turns the text of --max-bytes into the number that wouldPass()
 * compares with, so apply() has to run before a recording starts.
 */
#include "RecordLimits.h"

#include <cctype>
#include <limits>

zanthic::common::Problem RecordLimits::apply() {
    if (seconds < 0) return zanthic::common::Problem("--seconds must not be negative");
    maxByteCount = 0;
    for (char c : maxBytes) {
        // Tested before multiplying, so the count cannot wrap round. The cast matters because
        // isdigit() is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(c)) ||
            maxByteCount > (std::numeric_limits<uint64_t>::max() - 9) / 10)
            return zanthic::common::Problem("--max-bytes takes a whole number of bytes, not '" +
                                            maxBytes + "'");
        maxByteCount = maxByteCount * 10 + static_cast<uint64_t>(c - '0');
    }
    return {};
}
