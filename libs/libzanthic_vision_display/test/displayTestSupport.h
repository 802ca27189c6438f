#pragma once
// What the display tests share: the test photo, a publisher on the broker and
// a check of what the window shows.
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zanthic/AQStream.h"
#include "zanthic/records.h"

namespace zanthic {
namespace displaytest {

// astronaut.png resized to 640x480 (empty when python3-skimage is missing).
cv::Mat testPhoto();

ImageRegionRecord region(int x, int y, int width, int height);
ImageRegionListRecord regionList(std::vector<ImageRegionRecord> regions);

// The picture the display should show: photo with a white 1-pixel circle per region.
cv::Mat withCircles(const cv::Mat& photo, const ImageRegionListRecord& list);

// Sends image records and region lists (or raw bodies) as the services do.
class Publisher {
  public:
    Publisher(const std::string& imageAddress, const std::string& regionsAddress);
    // A non-empty id goes out as the image's message-id, or the list's correlation-id.
    void sendImage(const cv::Mat& picture, bool sync = true, const std::string& id = "");
    void sendImageBody(const std::string& body);
    void sendRegions(const ImageRegionListRecord& list, bool sync = true,
                     const std::string& correlationId = "");
    void sendRegionsBody(const std::string& body);

  private:
    std::unique_ptr<AQStream> stream_;
    std::unique_ptr<AQSender> images_;
    std::unique_ptr<AQSender> regions_;
};

// Mean absolute difference between expected and where it fits best inside a
// screenshot of the window; waits up to timeoutMs for an exact match. With
// pumpEvents the caller's thread owns the window and lets HighGUI paint it.
double windowDifference(const std::string& windowName, const cv::Mat& expected, bool pumpEvents,
                        int timeoutMs = 5000);

}  // namespace displaytest
}  // namespace zanthic
