#pragma once
// The broker settings every program reads. A flag overrides the environment:
//   --broker / ZANTHIC_BROKER                      host:port, default localhost:5672, or a
//                                                  list host:port,host:port of cluster nodes
//   --connection-options-file / ZANTHIC_CONNECTION_OPTIONS_FILE
//   ZANTHIC_CONNECTION_OPTIONS                     the map text itself (no flag: ps would show it)
#include <string>

#include "zanthic/app/ExitStatus.h"
#include "zanthic/app/Options.h"

namespace zanthic {
namespace app {

struct BrokerSettings {
    std::string address;
    std::string connectionOptions;  // never printed
    std::string optionsFile;        // where the options came from, if a file
    // Programs that must ride out a broker restart set this: options that do
    // not say "reconnect" get "reconnect: true". A broker list gets it always.
    bool reconnectByDefault = false;

    // Registers --broker and --connection-options-file on the parser.
    void addTo(Options& options);
    // Applies the environment under the flags and reads the options file,
    // which only its owner may read (as ssh demands of its keys), and checks
    // that the options parse. Switches core dumps off: the process holds a
    // password from then on. Returns nothing to go on, or 2 after printing what
    // is missing or wrong.
    ExitStatus resolve();
    // The user the options log in as, for lines about the login ("(none)"
    // without one); never the password.
    std::string user() const;
    // After a first connect failed with connectError: for a refused login
    // (a wrong user name or password), "<program>: the broker at ADDRESS
    // refused the login of user USER: WHY; ending with status 1", else empty.
    std::string loginRefusedLine(const std::string& program,
                                 const std::string& connectError) const;

  private:
    ExitStatus readOptions();

    std::string brokerFlag_;
    std::string fileFlag_;
};

}  // namespace app
}  // namespace zanthic
