#include "zanthic/app/BrokerSettings.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "qpid/messaging/Connection.h"

namespace zanthic {
namespace app {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Why a file that holds a password must not be used as it is, as ssh does for
// its keys: others than its owner may read or change it. Empty when it is fine.
std::string tooOpen(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return "";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "the connection-options file " + path + " holds a password but its mode " + mode +
           " lets other users read or change it; make it the owner's alone: chmod 600 " + path;
}

// Why the options text is not a connection-options map, or empty. The
// layer's parse errors give positions, never the text.
std::string unparsable(const std::string& address, const std::string& options) {
    try {
        qpid::messaging::Connection check(address, options);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// options with "reconnect: true" added, unless they say "reconnect" already.
std::string withReconnect(const std::string& options) {
    static const std::regex key(R"((^|[{,\s])reconnect\s*:)");
    if (std::regex_search(options, key)) return options;
    const size_t close = options.rfind('}');
    if (close == std::string::npos) return options;  // not a map: the parse check says so
    const bool empty = options.find_first_not_of(" \t\r\n{") >= close;
    return options.substr(0, close) + (empty ? "reconnect: true" : ", reconnect: true") +
           options.substr(close);
}

// The process holds the broker password from here on: a core dump would
// write it to disk in the clear.
void noCoreDumps() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

void BrokerSettings::addTo(Options& options) {
    options.addString("broker", "HOST:PORT",
                      "broker address; overrides ZANTHIC_BROKER (default localhost:5672)",
                      &brokerFlag_);
    options.addString("connection-options-file", "PATH",
                      "file holding the connection-options map, e.g. {username: u, password: p}; "
                      "overrides ZANTHIC_CONNECTION_OPTIONS_FILE",
                      &fileFlag_);
    options.addEpilogue(
        "environment:\n"
        "  ZANTHIC_BROKER                   broker address, host:port\n"
        "  ZANTHIC_CONNECTION_OPTIONS_FILE  file holding the connection-options map\n"
        "  ZANTHIC_CONNECTION_OPTIONS       the connection-options map text itself\n"
        "The options may also carry heartbeat, reconnect, reconnect_timeout, reconnect_limit\n"
        "and sasl_mechanisms. A local broker and its options file: scripts/broker start; "
        "eval \"$(scripts/broker env)\".");
}

int BrokerSettings::resolve() {
    const int status = readOptions();
    if (status >= 0) return status;
    if (reconnectByDefault) connectionOptions = withReconnect(connectionOptions);
    const std::string why = unparsable(address, connectionOptions);
    if (!why.empty()) {
        std::cout << "the connection options"
                  << (optionsFile.empty() ? std::string() : " in " + optionsFile)
                  << " are not a connection-options map: " << why << std::endl;
        return 2;
    }
    return -1;
}

int BrokerSettings::readOptions() {
    noCoreDumps();
    address = !brokerFlag_.empty() ? brokerFlag_ : env("ZANTHIC_BROKER");
    if (address.empty()) address = "localhost:5672";

    optionsFile = !fileFlag_.empty() ? fileFlag_ : env("ZANTHIC_CONNECTION_OPTIONS_FILE");
    if (!optionsFile.empty()) {
        const std::string open = tooOpen(optionsFile);
        if (!open.empty()) {
            std::cout << open << std::endl;
            return 2;
        }
        std::ifstream in(optionsFile);
        if (!in) {
            std::cout << "cannot read the connection-options file " << optionsFile << std::endl;
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        connectionOptions = trimmed(text.str());
        if (connectionOptions.empty()) {
            std::cout << "the connection-options file " << optionsFile << " is empty" << std::endl;
            return 2;
        }
        return -1;
    }
    connectionOptions = trimmed(env("ZANTHIC_CONNECTION_OPTIONS"));
    if (connectionOptions.empty()) {
        std::cout << "no connection options: set ZANTHIC_CONNECTION_OPTIONS_FILE (or "
                     "--connection-options-file) to a file holding {username: USER, password: "
                     "PASS}, or ZANTHIC_CONNECTION_OPTIONS to that text"
                  << std::endl;
        return 2;
    }
    return -1;
}

}  // namespace app
}  // namespace zanthic
