#pragma once
// Binding a cpp-httplib server to a ListenAddress, the same way for every
// program that serves HTTP.
#include <string>

#include "zanthic/app/ListenAddress.h"
#include "zanthic/common/Problem.h"

namespace httplib {
class Server;
}

namespace zanthic {
namespace app {

// Socket options for a listening server: SO_REUSEADDR (a restarted program
// binds past TIME_WAIT) but not httplib's default SO_REUSEPORT, under which a
// second program would share a port in use rather than be refused it.
void setListenSocketOptions(int socket);

// Binds server to at (port 0: one the system picks), and sets port to the
// port bound; or says "cannot listen on HOST:PORT (...)", port left alone.
common::Problem bindHttpServer(httplib::Server& server, const ListenAddress& at, int& port);

}  // namespace app
}  // namespace zanthic
