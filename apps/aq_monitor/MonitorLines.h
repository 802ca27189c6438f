#pragma once
// aq_monitor's report lines, one per address and second:
//   text: "vision.VideoTopic1: 10.0 msg/s, 9.22 MB/s, age p50 12 ms, p95 30 ms, missed 0"
//         (region lists add ", faces/list 1.40, listed 98%")
//   json: one object per line with the same figures (null where there is none).
#include <cstdint>
#include <string>

#include "TrafficStats.h"

std::string textLine(const TrafficSummary& summary);
std::string jsonLine(const TrafficSummary& summary, int64_t epochMillis);
