#pragma once
// AMQP frames of this process's connections, counted from Proton's frame
// trace: a sink on Proton's default logger, which every transport made
// afterwards copies. The trace text is only looked at for the direction and
// the performative, then dropped: it holds the SASL response, password and all.
//
// Threads: the counts are atomics; the sink runs on the container thread.
// Call start() before this process opens a connection.
#include <array>
#include <atomic>
#include <string>

namespace bench {

struct FrameCounts {
    enum Kind { Transfer, Flow, Disposition, Other, kKinds };
    static const char* name(int kind);

    std::array<long, kKinds> out{};  // to the broker
    std::array<long, kKinds> in{};   // from the broker
    long totalOut() const;
    long totalIn() const;
};

class FrameCount {
  public:
    static void start();
    static FrameCounts now();
};

}  // namespace bench
