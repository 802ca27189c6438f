#pragma once
// What a capture source names, which decides how its silences are read: a
// camera or a stream that stops sending is down and is opened again, while a
// file that ends has ended (and is rewound when looped).
#include <string>

namespace zanthic {

enum class CaptureSourceKind {
    camera,    // no source: the camera index
    file,      // a path on disk, which must exist
    sequence,  // an image-sequence pattern such as "frames/%04d.jpg": ends like a file
    stream,    // a URL (scheme://...) or a GStreamer pipeline ("... ! appsink")
};

CaptureSourceKind captureSourceKind(const std::string& captureSource);

// Whether the source ends (a file or a sequence) rather than goes quiet.
bool captureSourceEnds(CaptureSourceKind kind);

}  // namespace zanthic
