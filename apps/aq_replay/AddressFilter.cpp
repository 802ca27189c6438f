/*
 * Judges an address by its node name alone, trimmed first, so neither options nor white space
 * around the name change the verdict.
 */
#include "AddressFilter.h"

#include "zanthic/app/ServiceHost.h"
#include "zanthic/tools/DataTopics.h"
#include "zanthic/topology.h"

namespace {
// The node name as the messaging layer reads it: without the white space around it.
std::string trimmedNode(const std::string& address) {
    const std::string node = zanthic::app::nodeName(address);
    const size_t first = node.find_first_not_of(" \t\r\n");
    // A name of nothing but white space becomes empty, which isCommandOrRaw treats like a command
    // queue.
    if (first == std::string::npos) return {};
    return node.substr(first, node.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

bool AddressFilter::isCommandOrRaw(const std::string& node) {
    return node.empty() || node[0] == '/' || node == zanthic::topology::kCamCmdQueueName ||
           node == zanthic::topology::kFaceCmdQueueName;
}

bool AddressFilter::allows(const std::string& address) const {
    const std::string node = trimmedNode(address);
    if (allow_ == Allow::AnyAddress) return true;
    // This comes before the look-up in named_, so a command queue stays out even when
    // --address-map names it as a target.
    if (isCommandOrRaw(node)) return false;
    return allow_ == Allow::OtherAddresses || zanthic::tools::isDataTopic(node) ||
           named_.count(node) > 0;
}

const char* AddressFilter::flagFor(const std::string& address) {
    return isCommandOrRaw(trimmedNode(address)) ? "--any-address" : "--other-addresses";
}
