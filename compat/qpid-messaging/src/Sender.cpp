#include "qpid/messaging/Sender.h"

#include "internal/Handles.h"

namespace qpid {
namespace messaging {

using internal::checked;

void Sender::send(const Message& message, bool sync) {
    auto& impl = checked(impl_);
    impl.core->send(impl.state, message, sync);
}

std::string Sender::getName() const {
    return checked(impl_).state->name;
}

void Sender::close() {
    if (impl_) impl_->core->closeSender(impl_->state);
}

}  // namespace messaging
}  // namespace qpid
