#pragma once
// A receiver and a sender of our qpid::messaging layer on a topic of their
// own, on two connections; the receiver listens before the sender opens,
// since a topic keeps nothing for receivers that come later.
#include "Route.h"
#include "qpid/messaging/Connection.h"
#include "qpid/messaging/Receiver.h"
#include "qpid/messaging/Sender.h"
#include "qpid/messaging/Session.h"

namespace bench {

struct OurLayerPair {
    explicit OurLayerPair(const Route& route);  // throws the layer's exceptions
    void close();

    qpid::messaging::Connection receiving;
    qpid::messaging::Session receiverSession;
    qpid::messaging::Receiver receiver;
    qpid::messaging::Connection sending;
    qpid::messaging::Sender sender;
};

}  // namespace bench
