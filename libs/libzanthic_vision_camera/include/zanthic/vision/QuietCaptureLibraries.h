#pragma once
// While an object of this lives, OpenCV's and FFmpeg's own console messages
// are off: a source that is down is tried again and again, and each try would
// otherwise print the libraries' complaints ("Connection refused", GStreamer
// warnings) once more. The camera service says itself what is going on.
//
// Threads: the levels are the process's; make one at a time.

namespace zanthic {

class QuietCaptureLibraries {
  public:
    QuietCaptureLibraries();
    ~QuietCaptureLibraries();
    QuietCaptureLibraries(const QuietCaptureLibraries&) = delete;
    QuietCaptureLibraries& operator=(const QuietCaptureLibraries&) = delete;

  private:
    int openCvLevel_;
};

}  // namespace zanthic
