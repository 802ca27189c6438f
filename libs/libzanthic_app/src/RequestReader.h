#pragma once
// Reads a waiting connection's request as far as it has come, without
// waiting: its head, within the head's size, and then the body the head
// announced, if it is taken (RequestHead.h).
#include <set>
#include <string>

#include "HttpConnection.h"
#include "zanthic/app/HttpLimits.h"

namespace zanthic {
namespace app {

class RequestReader {
  public:
    // bodyMethods: the methods whose requests may carry bodies.
    RequestReader(const HttpLimits& limits, const std::set<std::string>& bodyMethods)
        : limits_(limits), bodyMethods_(bodyMethods) {}

    // Reads what came; false when the connection is done with (closed): the
    // peer went, its head is too large (431), or its request was refused.
    bool read(HttpConnection& connection) const;
    // A head has come that was not judged yet.
    static bool unjudged(const HttpConnection& connection);

  private:
    // Judges the head that ends at endOfHead; false when it was refused and closed.
    bool judge(HttpConnection& connection, size_t endOfHead) const;

    const HttpLimits& limits_;
    const std::set<std::string>& bodyMethods_;
};

}  // namespace app
}  // namespace zanthic
