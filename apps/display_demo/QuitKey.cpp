#include "QuitKey.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zanthic/app/StopSignal.h"

namespace zanthic {
namespace demo {
namespace {

// True at 'q', at the end of the input or on a read error.
bool quitTyped() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return false;
    if (ready < 0) return true;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) return errno != EINTR && errno != EAGAIN;
    return n == 0 || std::find(buffer, buffer + n, 'q') != buffer + n;
}

}  // namespace

QuitKey::QuitKey()
    : thread_([] {
          while (!app::stopRequested()) {
              if (quitTyped()) app::requestStop();
          }
      }) {}

QuitKey::~QuitKey() {
    app::requestStop();
    thread_.join();
}

}  // namespace demo
}  // namespace zanthic
