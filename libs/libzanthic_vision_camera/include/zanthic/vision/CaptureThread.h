#pragma once
// One capture (camera, file or stream) driven from a thread of its own, so
// that a call which blocks (FFmpeg's RTSP open, a read from a stream that went
// quiet) never holds the caller longer than it chooses to wait.
//
// Threads: one caller thread at a time calls open, grab, rewind and the
// destructor; the capture itself is touched only by the object's own thread.
// The frame that grab hands out stays valid until the next call.
//
// A call that the caller stopped waiting for (timedOut, stopped) leaves the
// thread busy: the caller then drops the object, which abandons the thread.
// An abandoned thread releases its capture and ends as soon as the call
// returns; abandonedRunning() counts those whose call has not returned yet.
//
// Exception boundary: an exception (cv::Exception or other) thrown by the
// capture on its thread is thrown again by the call that waited for it, on
// the caller's thread; a call given up drops what it throws.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <opencv2/core/core_c.h>

#include "zanthic/common/StopFlag.h"

struct CvCapture;

namespace zanthic {

class CaptureThread {
  public:
    enum class Outcome { done, timedOut, stopped };
    // A stop of it ends the wait at once, with stopped.
    using StopWaits = common::StopFlag;
    static constexpr int kNoLimit = -1;

    CaptureThread();
    ~CaptureThread();
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Opens source (a file, URL or pipeline), or the camera cameraIndex when
    // source is empty; opened() tells whether it worked.
    Outcome open(const std::string& source, int cameraIndex, int timeoutMs, StopWaits& stop);
    // Reads the next frame; frame() is null when there was none.
    Outcome grab(int timeoutMs, StopWaits& stop);
    // Back to the first frame of a file; rewound() tells whether it worked.
    Outcome rewind(int timeoutMs, StopWaits& stop);
    // Releases the capture.
    Outcome release(int timeoutMs, StopWaits& stop);

    bool opened() const;
    IplImage* frame() const;
    bool rewound() const;
    // A call is still under way (the caller stopped waiting for it).
    bool busy() const;

    static int abandonedRunning();

  private:
    struct Shared;
    using Job = std::function<void(Shared&)>;
    Outcome run(Job job, int timeoutMs, StopWaits& stop);
    static void serve(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace zanthic
