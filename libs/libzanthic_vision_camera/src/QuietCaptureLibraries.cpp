#include "zanthic/vision/QuietCaptureLibraries.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include <opencv2/core/utils/logger.hpp>

extern "C" {
#include <libavutil/log.h>
}

namespace zanthic {
namespace {

std::atomic<int> quietScopes{0};

// OpenCV sets FFmpeg's log level again at every open, but leaves its callback
// alone: the callback is where FFmpeg's lines are held back.
extern "C" void ffmpegLog(void* context, int level, const char* format, va_list arguments) {
    if (quietScopes > 0) return;
    av_log_default_callback(context, level, format, arguments);
}

}  // namespace

QuietCaptureLibraries::QuietCaptureLibraries()
    : openCvLevel_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(ffmpegLog); });
    ++quietScopes;
}

QuietCaptureLibraries::~QuietCaptureLibraries() {
    --quietScopes;
    cv::utils::logging::setLogLevel(static_cast<cv::utils::logging::LogLevel>(openCvLevel_));
}

}  // namespace zanthic
