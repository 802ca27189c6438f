#include "zanthic/vision/captureSourceKind.h"

namespace zanthic {

CaptureSourceKind captureSourceKind(const std::string& captureSource) {
    if (captureSource.empty()) return CaptureSourceKind::camera;
    const auto scheme = captureSource.find("://");
    if (scheme != std::string::npos && scheme > 0 && captureSource.find_first_of("/ ") > scheme)
        return CaptureSourceKind::stream;
    if (captureSource.find('!') != std::string::npos) return CaptureSourceKind::stream;
    if (captureSource.find('%') != std::string::npos) return CaptureSourceKind::sequence;
    return CaptureSourceKind::file;
}

bool captureSourceEnds(CaptureSourceKind kind) {
    return kind == CaptureSourceKind::file || kind == CaptureSourceKind::sequence;
}

}  // namespace zanthic
