#pragma once
// Watches standard input for the key that ends the program: a 'q' anywhere
// in it, or its end (or a read error). Reads the descriptor directly and
// looks at it every ~100 ms, so the watching thread ends when a stop comes
// from elsewhere and can be joined.
#include <thread>

namespace zanthic {
namespace demo {

class QuitKey {
  public:
    // Requests the program's stop at 'q' or at the end of the input.
    QuitKey();
    ~QuitKey();  // waits for the thread, which ends by ~100 ms after a stop
    QuitKey(const QuitKey&) = delete;
    QuitKey& operator=(const QuitKey&) = delete;

  private:
    std::thread thread_;
};

}  // namespace demo
}  // namespace zanthic
