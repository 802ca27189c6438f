#pragma once
// The figures of /status.json, which the page shows beside the picture.
#include <cstdint>
#include <string>

namespace zanthic {
namespace web {

struct StatusFigures {
    uint64_t frames = 0;         // pictures published since the start
    uint64_t pictureNumber = 0;  // the newest picture's number (0: none yet)
    double framesPerSecond = 0;  // over the last two seconds
    int64_t pictureAgeMs = -1;   // now minus the newest picture's creation-time; -1: unknown
    uint64_t faces = 0;          // circles on the newest picture
    uint64_t notShown = 0;       // images skipped or left without a list
    uint64_t withoutCircles = 0;   // pictures published without circles: their list was late
    // "ok", "detection lagging", "no region lists" or "waiting for frames"
    std::string detection = "ok";
    uint64_t refused = 0;        // messages of the wrong content type
    uint64_t viewers = 0;        // streams being watched now
    bool brokerConnected = false;
};

// One JSON object, keys as the fields are named.
std::string statusJson(const StatusFigures& figures);

}  // namespace web
}  // namespace zanthic
