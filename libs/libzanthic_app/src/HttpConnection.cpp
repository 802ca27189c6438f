/*
 * Ends a connection with an optional last text, whose send result is ignored because the close
 * follows either way.
 */
#include "HttpConnection.h"

#include <sys/socket.h>

#include "PeerIo.h"

namespace zanthic {
namespace app {

void closeWith(HttpConnection& connection, const std::string& text) {
    if (!connection.fd) return;
    if (!text.empty()) sendNow(connection.fd.get(), text.data(), text.size());
    shutdown(connection.fd.get(), SHUT_RDWR);
    connection.fd.reset();
}

}  // namespace app
}  // namespace zanthic
