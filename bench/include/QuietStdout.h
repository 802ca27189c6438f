#pragma once
// Keeps what the code under measure prints (the detector's per-frame lines)
// out of a benchmark's report while it lives.
#include <iostream>
#include <sstream>

class QuietStdout {
  public:
    QuietStdout() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(previous_); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    std::ostringstream sink_;
    std::streambuf* previous_;
};
