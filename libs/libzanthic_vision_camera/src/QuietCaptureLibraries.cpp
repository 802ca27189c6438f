#include "zanthic/vision/QuietCaptureLibraries.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include <opencv2/core/utils/logger.hpp>

#include "zanthic/common/Mutex.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zanthic {
namespace {

common::Mutex scopesMutex;
int scopes GUARDED_BY(scopesMutex) = 0;
cv::utils::logging::LogLevel openCvLevel GUARDED_BY(scopesMutex) =
    cv::utils::logging::LOG_LEVEL_WARNING;
std::atomic<bool> ffmpegQuiet{false};

// OpenCV sets FFmpeg's log level again at every open, but leaves its callback
// alone: the callback is where FFmpeg's lines are held back.
extern "C" void ffmpegLog(void* context, int level, const char* format, va_list arguments) {
    if (ffmpegQuiet) return;
    av_log_default_callback(context, level, format, arguments);
}

}  // namespace

QuietCaptureLibraries::QuietCaptureLibraries() {
    common::MutexLock lock(scopesMutex);
    if (scopes++ > 0) return;
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(ffmpegLog); });
    ffmpegQuiet = true;
    openCvLevel = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

QuietCaptureLibraries::~QuietCaptureLibraries() {
    common::MutexLock lock(scopesMutex);
    if (--scopes > 0) return;
    ffmpegQuiet = false;
    cv::utils::logging::setLogLevel(openCvLevel);
}

}  // namespace zanthic
