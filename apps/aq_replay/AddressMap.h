#pragma once
// --address-map FROM=TO[,FROM=TO...]: recorded messages of node FROM go to
// node TO; the rest of the recorded address (its options) stays.
#include <map>
#include <string>

#include "zanthic/common/Problem.h"

class AddressMap {
  public:
    // Reads the flag's text; the problem to report, or none.
    zanthic::common::Problem parse(const std::string& text);
    // The address to publish a message recorded on address to.
    std::string map(const std::string& address) const;

    // The nodes messages are mapped to.
    const std::map<std::string, std::string>& nodes() const { return nodes_; }

  private:
    std::map<std::string, std::string> nodes_;
};
