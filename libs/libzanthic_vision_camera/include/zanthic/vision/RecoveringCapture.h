#pragma once
// The camera's source, kept open: a source that fails to open, or (a camera
// or a stream) gives no frame for the time-out, is closed and opened again,
// with a back-off from 0.5 s to 10 s between failed attempts, for ever unless
// a limit is set. A file that ends is rewound when looped, or stays ended.
// It says once that the source is down and once that it is back, never per
// attempt.
//
// Threads: next and release on one thread (the camera's worker); up,
// downSince, reopens, gaveUp and sinceProgressMs from any thread. Opens and
// grabs run on a CaptureThread, so that one which blocks is given up after the
// time-out, and a stop of stopWaits (the service's) ends any wait at once.
//
// Exception boundary: an exception from an open counts as a failed open (its
// text in the line that says so); one from a grab or a rewind (an OpenCV
// error in a frame) passes to the caller of next, and the source stays open.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/core_c.h>

#include "zanthic/vision/CaptureThread.h"
#include "zanthic/vision/QuietCaptureLibraries.h"
#include "zanthic/vision/ReopenBackoff.h"
#include "zanthic/vision/captureSourceKind.h"

namespace zanthic {

struct CaptureSettings {
    std::string source;  // a file, URL or pipeline; empty: the camera cameraIndex
    int cameraIndex = 0;
    bool loop = false;     // rewind a file when it ends
    int timeoutMs = 5000;  // a camera or stream without a frame this long is down
    int reopenLimit = 0;   // failed attempts in a row before giving up; 0: never
    std::string name;      // for console lines; never holds a password
};

class RecoveringCapture {
  public:
    // Abandoned opens or grabs that may still be stuck in the libraries at
    // once; with this many, no new attempt starts (the capture is wedged).
    static constexpr int kMaxStuckCalls = 4;

    RecoveringCapture(CaptureSettings settings, CaptureThread::StopWaits& stopWaits);
    ~RecoveringCapture();

    // The next frame, valid until the next call; null when there is none for
    // now (the caller pauses briefly and asks again). Opens the source on the
    // first call, and again after each wait of the back-off while it is down.
    IplImage* next();
    // Closes the source, or leaves it to its thread when a call is stuck.
    void release();

    // Frames come.
    bool up() const { return up_; }
    // A file (not looped) has ended.
    bool ended() const { return reportedEnd_; }
    // When frames stopped coming (epoch ms), or 0 while the source is up.
    int64_t downSince() const { return downSince_; }
    // Times the source was opened again after it went down or failed to open.
    uint64_t reopens() const { return reopens_; }
    // The reopen limit was reached: no more attempts.
    bool gaveUp() const { return gaveUp_; }
    // Milliseconds since the capture last made headway: a frame, an attempt
    // finished, a back-off wait (0 while it lasts), a look at an ended file.
    // Grows while a call is stuck and no attempt can be made.
    int64_t sinceProgressMs() const;

  private:
    enum class State { closed, open };

    IplImage* grab();
    IplImage* gotFrame(IplImage* frame);
    IplImage* afterNoFrame();
    void attemptOpen();
    void goDown(const std::string& why);
    void failedAttempt(const std::string& why);
    void markDown(int64_t sinceEpochMs);
    bool waitUntil(int64_t steadyMs);
    void progress();
    bool tooManyStuck();

    CaptureSettings settings_;
    CaptureThread::StopWaits& stop_;
    bool ends_;  // a file or a sequence: it ends rather than goes quiet
    std::unique_ptr<CaptureThread> thread_;
    State state_ = State::closed;
    ReopenBackoff backoff_;
    int64_t nextAttemptAt_ = 0;  // steady ms
    int64_t lastFrameAt_ = 0;    // steady ms, or the open's time until the first frame
    bool openedBefore_ = false;
    bool framesSinceOpen_ = false;
    bool reportedDown_ = false;
    std::atomic<bool> reportedEnd_{false};
    bool reportedRewind_ = false;
    bool reportedStuck_ = false;
    std::optional<QuietCaptureLibraries> quiet_;
    std::atomic<bool> up_{false};
    std::atomic<int64_t> downSince_{0};
    std::atomic<uint64_t> reopens_{0};
    std::atomic<bool> gaveUp_{false};
    std::atomic<int64_t> lastProgress_;  // steady ms; the end of a back-off wait while it lasts
};

}  // namespace zanthic
