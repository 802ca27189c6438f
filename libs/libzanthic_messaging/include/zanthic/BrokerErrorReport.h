#pragma once
// The line a service writes for a broker error: "unknown messaging error: "
// and the error's text, on standard output, written whole and flushed.
//
// Threads: one report is used by one thread at a time (a service's worker).
#include <cstdint>
#include <string>

namespace zanthic {

// How every line about a broker error begins, in the services and the hosts.
constexpr char kUnknownMessagingError[] = "unknown messaging error: ";

class BrokerErrorReport {
  public:
    // Whether a failure with the same text as the one before it is said again.
    // sayOncePerText suits a worker that fails at the pace of its frames.
    enum class Repeats { sayEach, sayOncePerText };

    explicit BrokerErrorReport(Repeats repeats) : repeats_(repeats) {}

    // Counts a failure and writes its line, unless it repeats the last text
    // and repeats are said once.
    void failed(const std::string& what);
    // Ends a run of failures, so that the next one is said whatever its text.
    // Returns how many failures the run had.
    uint64_t succeeded();

  private:
    Repeats repeats_;
    std::string lastText_;
    uint64_t failures_ = 0;
};

}  // namespace zanthic
