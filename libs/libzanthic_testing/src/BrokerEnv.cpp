/*
 * Fills a BrokerEnv from environment variables and makes names for the things tests create. An
 * options file wins over options given as text, and a failed read ends the call at once. Each
 * failure is reported to GoogleTest as well as returned as false, so a caller just has to stop.
 */
#include "zanthic/testing/BrokerEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "zanthic/common/optionsFile.h"

namespace zanthic {
namespace testing {

bool brokerEnv(BrokerEnv& out) {
    const char* address = std::getenv("ZANTHIC_BROKER");
    const char* file = std::getenv("ZANTHIC_CONNECTION_OPTIONS_FILE");
    const char* text = std::getenv("ZANTHIC_CONNECTION_OPTIONS");
    out.addresses = address ? address : "localhost:5672";
    out.address = out.addresses.substr(0, out.addresses.find(','));
    if (file && *file) {
        out.optionsFile = file;
        const auto read = common::readOptionsFile(file, common::OptionsFileAccess::anyMode);
        if (!read.ok) {
            ADD_FAILURE() << read.problem;
            return false;
        }
        out.options = read.text;
    } else if (text && *text) {
        out.options = common::trimmedOptions(text);
    }
    // The localhost default fills the fields but does not count as set: without ZANTHIC_BROKER the
    // test still fails.
    if (!address || out.options.empty()) {
        ADD_FAILURE() << "this test needs the broker that scripts/test starts: set ZANTHIC_BROKER "
                         "and ZANTHIC_CONNECTION_OPTIONS_FILE (eval \"$(scripts/broker env)\")";
        return false;
    }
    return true;
}

std::string uniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::ostringstream ss;
    // The process id separates test programs running at once, the counter the calls within one.
    ss << "test." << stem << "." << getpid() << "." << (now % 1000000) << "." << counter++;
    return ss.str();
}

}  // namespace testing
}  // namespace zanthic
