/*
 * Sends a START command to the face queue and the camera queue of the camera behind an image
 * address. Both public functions find the camera through cameraOf, so the names shown and the
 * queues used belong to the same one.
 */
#include "zanthic/app/StartCommands.h"

#include <cstdint>
#include <memory>

#include "qpid/messaging/Message.h"
#include "zanthic/messageCodec.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"

namespace zanthic {
namespace app {
namespace {

// An address that yields no source id counts as the default camera.
std::string cameraOf(const std::string& imageAddress) {
    const std::string id = topology::sourceIdOfVideoAddress(imageAddress);
    return id.empty() ? std::string(topology::kDefaultSourceId) : id;
}

void sendStart(AQStream& commands, const std::string& address, int ttlSeconds) {
    const std::unique_ptr<AQSender> sender(commands.createSender(address.c_str()));
    AQServiceCommand record{START};
    qpid::messaging::Message message = packMessage(&record);
    message.setContentType(kServiceCommandContentType);
    // Durations are in milliseconds, so 5 becomes 5000; with 0 or less no time to live is set.
    if (ttlSeconds > 0)
        message.setTtl(qpid::messaging::Duration(static_cast<uint64_t>(ttlSeconds) * 1000));
    // The true makes send wait until the broker has confirmed the message.
    sender->sender.send(message, true);
}

}  // namespace

// The sends run in order, so an exception from the first leaves the second unsent.
void sendStartCommands(AQStream& commands, const std::string& imageAddress, int ttlSeconds) {
    const std::string camera = cameraOf(imageAddress);
    sendStart(commands, topology::faceCmdQueueAddress(camera), ttlSeconds);
    sendStart(commands, topology::camCmdQueueAddress(camera), ttlSeconds);
}

std::string startQueueNames(const std::string& imageAddress) {
    const std::string camera = cameraOf(imageAddress);
    return topology::cameraTopicName(topology::kFaceCmdQueueName, camera) + " and " +
           topology::cameraTopicName(topology::kCamCmdQueueName, camera);
}

}  // namespace app
}  // namespace zanthic
