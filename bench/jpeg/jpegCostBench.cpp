// What decoding a JPEG frame costs for each byte of it, by kind of stream,
// before and after the cost check, side by side in one run: build/bin/jpeg_cost_bench.
//   before: TurboJPEG decodes every stream (scans limited to its own 500);
//   after:  unpackJpegImage, which refuses costly kinds before decoding.
// Also the pixels per byte of our own encoder's flattest frames, at quality 1
// and 100, against the limit.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "QuietStdout.h"
#include "jpegFixtures.h"
#include "zanthic/app/Options.h"
#include "zanthic/vision/imageUtils.h"
#include "zanthic/vision/jpegImage.h"

namespace {

using Clock = std::chrono::steady_clock;
using zanthic::testing::JpegKind;

// width, height and channels must describe the stream: decodeUnchecked sizes its buffer from them
// and decodeChecked copies them into the record. Cases that leave channels out are in colour; grey
// ones give 1.
struct Case {
    std::string name;
    std::vector<unsigned char> stream;
    int width;
    int height;
    int channels = 3;
};

// view borrows the image's pixels, and the returned bytes are a copy, since record is freed on
// return.
std::vector<unsigned char> ours(const cv::Mat& image, int quality) {
    IplImage view = cvIplImage(image);
    std::unique_ptr<ImageRecord> record(packJpegImage(&view, quality));
    return record->data;
}

// The decoding of before: TurboJPEG with the flags unpackJpegImage had, into
// a new picture of the record's channels, as unpackJpegImage decodes.
bool decodeUnchecked(const Case& c) {
    // Created on the first call and kept for the later ones, so the warm-up call in main pays for
    // it and the timed ones do not.
    static tjhandle handle = tjInitDecompress();
    std::unique_ptr<unsigned char[]> pixels(
        new unsigned char[static_cast<size_t>(c.width) * c.height * c.channels]);
    // A pitch of 0 means rows without padding, so width * height * channels bytes hold the whole
    // picture. TJFLAG_STOPONWARNING turns a mere warning about the data into a failure; 0 is
    // success.
    return tjDecompress2(handle, c.stream.data(), static_cast<unsigned long>(c.stream.size()),
                         pixels.get(), c.width, 0, c.height, c.channels == 1 ? TJPF_GRAY : TJPF_BGR,
                         TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0;
}

// The time taken here includes copying the stream into the record, besides the check and any
// decoding. A refused stream and one that fails to decode both show as a null image.
bool decodeChecked(const Case& c) {
    ImageRecord record{};
    record.sourceId = "cam0";
    record.width = c.width;
    record.height = c.height;
    record.nChannels = c.channels;
    record.data = c.stream;
    QuietStdout quiet;
    UnpackedImage back(&record, ImageEncoding::jpeg);
    return back.image != nullptr;
}

double msOf(const std::function<void()>& work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives the 30th frame of the video, stretched to size. A failed read empties the frame, so a
// video that cannot be opened or ends sooner gives an empty Mat, which main reports.
cv::Mat sampleFrame(const std::string& path, const cv::Size& size) {
    cv::VideoCapture capture(path);
    cv::Mat frame;
    for (int i = 0; i < 30 && capture.read(frame);) ++i;
    if (frame.empty()) return frame;
    cv::resize(frame, frame, size, 0, 0, cv::INTER_LINEAR);
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    std::string video = ZANTHIC_SAMPLE_VIDEO;
    int rounds = 5;
    zanthic::app::Options options(
        "jpeg_cost_bench",
        "Decoding cost per byte of JPEG frames by kind (ours, progressive with many scans,\n"
        "arithmetic-coded, flat), before and after the cost check, side by side in one run.");
    options.addString("video", "PATH", "sample video whose frame is the content", &video);
    options.addInt("rounds", "N", "decodes of each stream, before and after in turn", &rounds);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    // The medians below index into the samples, so there must be at least one round.
    if (rounds < 1) {
        std::cout << "jpeg_cost_bench: --rounds must be positive" << std::endl;
        return 2;
    }
    const cv::Size k4(4096, 2160);
    cv::Mat content = sampleFrame(video, k4);
    if (content.empty()) {
        std::cout << "jpeg_cost_bench: cannot read a frame of " << video << std::endl;
        return 1;
    }
    cv::Mat noise(k4, CV_8UC3);
    // The upper bound is exclusive, so the values run from 0 to 255. Noise compresses badly and
    // gives many bytes for its pixels, the opposite end from the flat frames.
    cv::randu(noise, 0, 256);
    const cv::Mat flat(k4, CV_8UC3, cv::Scalar(40, 120, 200));
    cv::Mat vga;
    cv::resize(content, vga, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    const cv::Mat flatGrey(k4, CV_8UC1, cv::Scalar(90));
    const cv::Mat flatVga(480, 640, CV_8UC3, cv::Scalar(40, 120, 200));

    // All streams are encoded before the first timing, so encoding does not enter the figures. The
    // sizes given beside each stream must be those of the image it was made from.
    std::vector<Case> cases = {
        {"ours q80 video 4K", ours(content, 80), k4.width, k4.height},
        {"ours q80 video VGA", ours(vga, 80), 640, 480},
        {"ours q100 noise 4K", ours(noise, 100), k4.width, k4.height},
        {"ours q100 flat 4K", ours(flat, 100), k4.width, k4.height},
        {"ours q1 flat 4K", ours(flat, 1), k4.width, k4.height},
        {"ours q1 flat VGA", ours(flatVga, 1), 640, 480},
        {"ours q1 video 4K", ours(content, 1), k4.width, k4.height},
        {"ours q1 flat grey 4K", ours(flatGrey, 1), k4.width, k4.height, 1},
        {"ours q100 flat grey 4K", ours(flatGrey, 100), k4.width, k4.height, 1},
    };
    const int scanCounts[] = {10, 40, 190, zanthic::testing::kMaxProgressiveScans};
    cases.push_back({"progressive 10 video 4K",
                     zanthic::testing::libjpegStream(content, 80, JpegKind::progressive),
                     k4.width, k4.height});
    cases.push_back({"progressive 10 video q1 4K",
                     zanthic::testing::libjpegStream(content, 1, JpegKind::progressive), k4.width,
                     k4.height});
    // A flat picture at quality 1 holds very little data, so the number of passes over the picture
    // dominates the decoding cost as the scans go up.
    for (int scans : scanCounts)
        cases.push_back({"progressive " + std::to_string(scans) + " flat 4K",
                         zanthic::testing::libjpegStream(flat, 1, JpegKind::progressiveScans,
                                                         scans),
                         k4.width, k4.height});
    // The 379 in this name is fixed text, while the scans come from kMaxProgressiveScans; a new
    // value there needs a new name here.
    cases.push_back({"progressive 379 video 4K",
                     zanthic::testing::libjpegStream(content, 80, JpegKind::progressiveScans,
                                                     zanthic::testing::kMaxProgressiveScans),
                     k4.width, k4.height});
    cases.push_back({"arithmetic video 4K",
                     zanthic::testing::libjpegStream(content, 80, JpegKind::arithmetic), k4.width,
                     k4.height});
    cases.push_back({"arithmetic flat 4K",
                     zanthic::testing::libjpegStream(flat, 1, JpegKind::arithmetic), k4.width,
                     k4.height});

    const JpegCostLimits limits = jpegCostLimits();
    std::printf("limits: %d scans, %d pixels/byte; %d rounds each, before and after in turn\n",
                limits.scans, limits.pixelsPerByte, rounds);
    std::printf("%-26s %9s %8s | %9s %9s | %9s %9s %7s | %s\n", "stream", "bytes", "px/byte",
                "before ms", "ns/byte", "after ms", "ns/byte", "ratio", "after");
    decodeUnchecked(cases[0]);  // set-up and first allocations out of the figures
    decodeChecked(cases[0]);
    for (const Case& c : cases) {
        std::vector<double> before, after;
        bool decoded = false, accepted = false;
        for (int r = 0; r < rounds; ++r) {
            // Both decoders run within the same round, so a change in the machine's load tends to
            // hit both. decoded and accepted keep the outcome of the last round.
            before.push_back(msOf([&] { decoded = decodeUnchecked(c); }));
            after.push_back(msOf([&] { accepted = decodeChecked(c); }));
        }
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        // With 5 rounds this is the third of the sorted times, so a single slow decode does not
        // move it.
        const double b = before[before.size() / 2], a = after[after.size() / 2];
        const double bytes = static_cast<double>(c.stream.size());
        // For example, 4096x2160 is 8847360 pixels, so a stream of 100000 bytes has 88.5 px/byte.
        // At 50 ms before, that is 500 ns/byte, and 0.5 ms after gives a ratio of 0.010. The last
        // remark marks streams that TurboJPEG alone could not decode either.
        std::printf("%-26s %9zu %8.1f | %9.2f %9.1f | %9.3f %9.1f %7.3f | %s%s\n", c.name.c_str(),
                    c.stream.size(), double(c.width) * c.height / bytes, b, b * 1e6 / bytes, a,
                    a * 1e6 / bytes, a / b, accepted ? "decoded" : "refused",
                    decoded ? "" : " (failed before too)");
    }
    return 0;
}
