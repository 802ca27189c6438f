#include "zanthic/testing/PrivateBroker.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "zanthic/common/optionsFile.h"

namespace zanthic {
namespace testing {

namespace {

// Nothing listens on or is bound to the port of loopback (a connection of
// the past in TIME-WAIT does not count: it does not stop the node's bind).
bool portFree(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return free;
}

// A free port below the kernel's range for outgoing connections, whose ports
// any program's connect() may take before the node binds the one chosen
// (as scripts/broker chooses the node's distribution port).
int freePort() {
    int low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> low >> high)) low = 32768, high = 60999;
    int first = 10000, end = low;
    if (end - first < 1000) first = high + 1, end = 65536;
    if (end - first < 1000) first = 10000, end = 65536;
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> within(first, end - 1);
    for (int i = 0; i < 200; ++i) {
        const int port = within(pick);
        if (portFree(port)) return port;
    }
    return 0;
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
