#pragma once
// The one place that reaches past cpp-httplib's public API. GuardedHttpServer
// accepts connections and reads their heads itself, and leaves the rest to
// httplib's Server: it needs the Server's listening socket and its processing
// of one request (routing, handlers, responses) on a Stream of its own. Both
// are protected members of httplib's Server, which any release may change, so
// the build stops on a version other than the one this was written and tested
// against.
#include <httplib.h>

#include "zanthic/app/UniqueFd.h"

namespace zanthic {
namespace app {

namespace httplib_check {
constexpr bool sameText(const char* a, const char* b) {
    return *a == *b && (*a == '\0' || sameText(a + 1, b + 1));
}
}  // namespace httplib_check

static_assert(httplib_check::sameText(CPPHTTPLIB_VERSION, "0.11.4"),
              "HttplibServer.h was written against cpp-httplib 0.11.4 (Debian 12's "
              "libcpp-httplib-dev): check Server::process_request and Server::svr_sock_ in "
              "this version, then change the version checked here");

class HttplibServer : public httplib::Server {
  protected:
    // The socket bind_to_port bound, or -1.
    int listeningSocket() const { return svr_sock_; }
    // Takes the listening socket from httplib (to close it): from then on the
    // requests in progress see the server going, and their streams end.
    UniqueFd takeListeningSocket() { return UniqueFd(svr_sock_.exchange(INVALID_SOCKET)); }
    bool going() const { return svr_sock_ == INVALID_SOCKET; }
    // httplib's processing of the next request on stream: false when the
    // connection is done with; closed is set when the request asked for its
    // close, and last closes it after this answer.
    bool processRequest(httplib::Stream& stream, bool last, bool& closed) {
        return process_request(stream, last, closed, nullptr);
    }
};

}  // namespace app
}  // namespace zanthic
