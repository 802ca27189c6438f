#pragma once
// The START commands a display sends to the hosts of the camera it shows.
#include <string>

#include "zanthic/AQStream.h"

namespace zanthic {
namespace app {

// Sends START to the face detection host, then (once the broker took it) to
// the camera host of the camera whose frames imageAddress carries: that
// camera's own command queues (vision.FaceCmdQueue1.ID, vision.CamCmdQueue1.ID),
// the fixed ones for cam0 and for an address that names no camera. A START
// that no host takes within ttlSeconds expires (0: never). commands must be
// connected; a refusal or a lost connection throws.
void sendStartCommands(AQStream& commands, const std::string& imageAddress, int ttlSeconds);

// "vision.FaceCmdQueue1.ID and vision.CamCmdQueue1.ID": where sendStartCommands sends.
std::string startQueueNames(const std::string& imageAddress);

}  // namespace app
}  // namespace zanthic
