#include "zanthic/tools/Subscriptions.h"

#include "zanthic/app/ServiceHost.h"

namespace zanthic {
namespace tools {

Subscriptions::Subscriptions(AQStream& stream, const std::vector<std::string>& addresses,
                             uint32_t capacity) {
    for (const std::string& address : addresses) {
        receivers_.emplace_back(stream.createReceiver(address.c_str()));
        if (capacity > 0) receivers_.back()->receiver.setCapacity(capacity);
        names_.push_back(receivers_.back()->receiver.getName());
    }
}

Subscriptions::~Subscriptions() {
    close();
}

bool Subscriptions::next(qpid::messaging::Message& message, size_t& index,
                         qpid::messaging::Duration timeout) {
    if (receivers_.empty()) return false;
    qpid::messaging::Receiver arrived;
    if (!receivers_.front()->session->nextReceiver(arrived, timeout)) return false;
    const std::string name = arrived.getName();
    for (index = 0; index < names_.size() && names_[index] != name; ++index) {
    }
    // Taken even when it is no receiver of ours, so that it cannot come back at once.
    return arrived.fetch(message, qpid::messaging::Duration::IMMEDIATE) && index < names_.size();
}

void Subscriptions::acknowledge() {
    if (!receivers_.empty()) receivers_.front()->session->acknowledge(false);
}

// The links end with the connection (AQStream::disconnect), and the broker
// deletes their subscriptions then; a detach of each first only adds a
// round trip per address to the end of the program.
void Subscriptions::close() {
    receivers_.clear();
    names_.clear();
}

std::string nodeNames(const std::vector<std::string>& addresses) {
    std::string names;
    for (const std::string& address : addresses)
        names += (names.empty() ? "" : " ") + app::nodeName(address);
    return names;
}

}  // namespace tools
}  // namespace zanthic
