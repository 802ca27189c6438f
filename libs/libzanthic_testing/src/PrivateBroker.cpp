/*
 * Runs a broker of a test's own through a shell script, with a temporary directory and a loopback
 * port picked in the constructor. start and stop pass the directory to the script in its
 * environment, start the port as well, and run collects what each command printed in log_. The
 * destructor stops the broker before it deletes the directory.
 */
#include "zanthic/testing/PrivateBroker.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zanthic/common/optionsFile.h"

namespace zanthic {
namespace testing {

namespace {

// Binding to port 0 makes the kernel choose a free port. The socket is closed again so that the
// broker can bind that number; 0 means failure, and start refuses it.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

PrivateBroker::PrivateBroker() {
    const char* script = std::getenv("ZANTHIC_BROKER_SCRIPT");
    script_ = script && *script ? script : std::string(ZANTHIC_SOURCE_DIR) + "/scripts/broker";
    char pattern[] = "/tmp/zanthic-private-broker-XXXXXX";
    // When mkdtemp fails dir_ stays empty, and start, stop and the destructor then run no command.
    if (mkdtemp(pattern)) dir_ = pattern;
    port_ = freePort();
}

PrivateBroker::~PrivateBroker() {
    stop();
    if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
}

bool PrivateBroker::run(const std::string& command) {
    // The output file lies beside dir_, not in it, so the destructor's rm -rf can go through here
    // too.
    const std::string out = dir_ + ".out";
    int status = std::system((command + " >'" + out + "' 2>&1").c_str());
    log_ += readFile(out);
    std::remove(out.c_str());
    return status == 0;
}

bool PrivateBroker::start() {
    if (dir_.empty() || port_ == 0) return false;
    return run("ZANTHIC_BROKER_DIR='" + dir_ + "' ZANTHIC_BROKER_PORT=" + std::to_string(port_) +
               " '" + script_ + "' start");
}

bool PrivateBroker::stop() {
    if (dir_.empty()) return false;
    return run("ZANTHIC_BROKER_DIR='" + dir_ + "' '" + script_ + "' stop");
}

std::string PrivateBroker::options() const {
    const std::string file = dir_ + "/connection-options";
    return common::readOptionsFile(file, common::OptionsFileAccess::anyMode).text;
}

}  // namespace testing
}  // namespace zanthic
