/*
 * Turns the flag's text into a node-to-node map and swaps the node at the front of an address by
 * its whole name.
 */
#include "AddressMap.h"

#include <sstream>

#include "zanthic/app/ServiceHost.h"

zanthic::common::Problem AddressMap::parse(const std::string& text) {
    nodes_.clear();
    if (text.empty()) return {};
    std::istringstream pairs(text);
    std::string pair;
    while (std::getline(pairs, pair, ',')) {
        const size_t equals = pair.find('=');
        const std::string from = pair.substr(0, equals);
        const std::string to = equals == std::string::npos ? "" : pair.substr(equals + 1);
        // The split is at the first '=', so in a=b=c the second one lands in to and is refused.
        if (from.empty() || to.empty() || to.find_first_of("=; ") != std::string::npos ||
            from.find_first_of("; ") != std::string::npos)
            return zanthic::common::Problem(
                "--address-map takes FROM=TO node names separated by commas, not '" + pair + "'");
        if (!nodes_.emplace(from, to).second)
            return zanthic::common::Problem("--address-map maps " + from + " twice");
    }
    // getline gives no empty last pair after a closing comma, so the loop alone would accept
    // "a=b,".
    if (text.back() == ',') return zanthic::common::Problem("--address-map ends in a comma");
    return {};
}

std::string AddressMap::map(const std::string& address) const {
    const std::string node = zanthic::app::nodeName(address);
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return address;
    return found->second + address.substr(node.size());
}
