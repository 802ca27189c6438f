#pragma once
// The earlier comparison: rates of plain Proton C++ and our layer, sync and
// async, with the page faults a message (bench_messaging --sync-async).
#include <string>

namespace bench {

int compareSyncAsync(const std::string& url, const std::string& options, int count, int rounds,
                     size_t size);

}  // namespace bench
