#pragma once
// Collects what std::cout receives while the object lives.
#include <iostream>
#include <sstream>
#include <string>

namespace zanthic {
namespace testing {

class CaptureStdout {
  public:
    CaptureStdout() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(previous_); }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str(std::string()); }

  private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

}  // namespace testing
}  // namespace zanthic
