#pragma once
// Configuration of the image display service, filled by its host.
#include <cstdint>
#include <string>

struct ImageDisplayConfig {
    std::string brokerAddress;
    std::string connectionOptions;
    std::string imageAddress;    // receiver for image records
    std::string regionsAddress;  // receiver for face-region lists
    int waitKeyMs;               // passed to cvWaitKey after each shown image
    std::string windowName;      // HighGUI window that shows the images
    // How many images, and for how long, wait for their region lists; an
    // image whose list has not come by then is not shown.
    int32_t pairingWindowFrames = 64;
    int32_t pairingWindowMs = 2000;
};
