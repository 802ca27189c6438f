/*
 * Opens the receiving side completely before the sending connection, and closes in the opposite
 * order, so that nothing is sent without a listener.
 */
#include "OurLayerPair.h"

namespace bench {

OurLayerPair::OurLayerPair(const Route& route)
    : receiving(route.url, route.options), sending(route.url, route.options) {
    const std::string address = route.topic + "; {create: always, node: {type: topic}}";
    receiving.open();
    receiverSession = receiving.createSession();
    receiver = receiverSession.createReceiver(address);
    sending.open();
    sender = sending.createSession().createSender(address);
}

void OurLayerPair::close() {
    sending.close();
    receiving.close();
}

}  // namespace bench
