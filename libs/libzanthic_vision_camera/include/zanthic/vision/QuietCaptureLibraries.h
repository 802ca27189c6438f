#pragma once
// While an object of this lives, OpenCV's and FFmpeg's own console messages
// are off: a source that is down is tried again and again, and each try would
// otherwise print the libraries' complaints ("Connection refused", GStreamer
// warnings) once more. The camera service says itself what is going on.
//
// Threads: any; the libraries are quiet while at least one object lives.

namespace zanthic {

class QuietCaptureLibraries {
  public:
    QuietCaptureLibraries();
    ~QuietCaptureLibraries();
    QuietCaptureLibraries(const QuietCaptureLibraries&) = delete;
    QuietCaptureLibraries& operator=(const QuietCaptureLibraries&) = delete;
};

}  // namespace zanthic
