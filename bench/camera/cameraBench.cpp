// Per-frame costs of the camera service's worker on a 640x480 BGR frame, side
// by side in one run: cvConvertImage against the cv::cvtColor call it wraps,
// the bilinear resize, and packImage + packMessage.
#include <benchmark/benchmark.h>

#include <memory>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_legacy/cvConvertImage.h"
#include "zanthic/messageCodec.h"
#include "zanthic/vision/imageUtils.h"
#include "benchmarkMain.h"

namespace {

// Each benchmark makes its own random source frame and its destination before the timed loop, so
// allocation and filling stay out of the conversion and resize figures. Frames frees the source
// when the benchmark returns, while destinations from image() are released by hand after the loop.
// The two convert benchmarks take the destination's channel count from state.range(0), and so can
// be compared row by row.
struct Frames {
    Frames() : bgr(cvCreateImage(cvSize(640, 480), IPL_DEPTH_8U, 3)) {
        cv::Mat m = cv::cvarrToMat(bgr);
        // m is only a header over bgr's pixels, so filling it fills the IplImage.
        cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    }
    ~Frames() { cvReleaseImage(&bgr); }
    IplImage* bgr;
};

IplImage* image(int w, int h, int channels) {
    return cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, channels);
}

void convertStandIn(benchmark::State& state) {
    Frames f;
    IplImage* dst = image(640, 480, static_cast<int>(state.range(0)));
    for (auto _ : state) cvConvertImage(f.bgr, dst, 0);
    cvReleaseImage(&dst);
}

void convertOpenCv(benchmark::State& state) {
    Frames f;
    IplImage* dst = image(640, 480, static_cast<int>(state.range(0)));
    // Both headers share the IplImages' pixels. Because out already has the size and type cvtColor
    // needs, it keeps that buffer and allocates nothing, so dst must live until the loop ends.
    cv::Mat src = cv::cvarrToMat(f.bgr), out = cv::cvarrToMat(dst);
    const int code = state.range(0) == 1 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGR2BGRA;
    for (auto _ : state) cv::cvtColor(src, out, code);
    cvReleaseImage(&dst);
}

void resizeHalf(benchmark::State& state) {
    Frames f;
    IplImage* dst = image(320, 240, 3);
    for (auto _ : state) cvResize(f.bgr, dst, CV_INTER_LINEAR);
    cvReleaseImage(&dst);
}

void packFrame(benchmark::State& state) {
    Frames f;
    for (auto _ : state) {
        // The record and message are created and destroyed in each pass, so their allocation and
        // release count towards the time.
        std::unique_ptr<ImageRecord> record(packImage(f.bgr));
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        benchmark::DoNotOptimize(message.getContentSize());
    }
}

}  // namespace

BENCHMARK(convertStandIn)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(convertOpenCv)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(resizeHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(packFrame)->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) { return runBenchmarks(argc, argv, "camera_bench"); }
