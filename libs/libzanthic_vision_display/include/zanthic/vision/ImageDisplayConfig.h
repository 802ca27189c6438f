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
    // How long an image waits for its region list, what the waiting images
    // may hold in all, and how many may wait: the oldest go first, and an
    // image whose list has not come by then is not shown.
    int32_t pairingWindowMs = 2000;
    int64_t pairingWindowBytes = int64_t{256} << 20;
    int32_t pairingWindowFrames = 4096;
    // When positive: the newest image whose list has not come within this
    // long is shown without circles (detection lags or has stopped); 0:
    // only images with their lists are shown.
    int32_t unpairedAfterMs = 0;
};
