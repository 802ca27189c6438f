#pragma once
// --max-frame-pixels for the programs that rebuild images from the wire: a
// record describing more pixels is refused before anything is allocated.
// --max-jpeg-scans and --max-jpeg-pixels-per-byte bound what a JPEG frame
// may cost to decode against its bytes (jpegImage.h).
#include <string>

#include "zanthic/app/Options.h"

namespace zanthic {
namespace app {

struct FrameLimit {
    int pixels;  // the library's default until the flag says otherwise
    int jpegScans;
    int jpegPixelsPerByte;

    FrameLimit();
    void addTo(Options& options);
    // What is wrong with the flag, or none; when fine, the limit is applied.
    Problem apply() const;
};

}  // namespace app
}  // namespace zanthic
