#pragma once
// Our layer against plain Proton C++ (its heap tuned as a frame publisher's
// must be) on the broker, side by side: one-at-a-time hops, a stream flat
// out, a paced stream with the broker's CPU a message, and the AMQP frames
// of each client a message. Every run has a process of its own; the clients
// alternate within each round, and each ratio is ours over plain of the same
// round, reported as the median and range of the rounds.
#include <string>

#include "BrokerCpu.h"

namespace bench {

struct BodyKind {
    std::string name;  // "raw", "jpeg"
    size_t bytes = 0;
    int streamMessages = 0;  // flat out
    double pacedRate = 0;    // messages a second of the paced stream
};

struct CompareSettings {
    std::string url, options;
    int rounds = 3;
    int hops = 150;
    int hopPeriodMs = 20;
    int unsettled = 8;
    int credit = 10;
    double pacedSeconds = 2;
    int frameMessages = 300;  // per frame-count run
    BodyKind raw{"raw", 921617, 2000, 300};
    BodyKind jpeg{"jpeg", 12288, 10000, 3000};
    std::string brokerPidFile;
    std::string outDir;  // hop times and plots; empty: none
    std::string python;  // runs the plot script; empty: no plots
    std::string plotScript;
};

// Prints every figure and ratio; returns 0 when every ratio is within its
// bound, 1 when one is not, 2 when a run failed.
int compareWithPlainProton(const CompareSettings& settings);

}  // namespace bench
