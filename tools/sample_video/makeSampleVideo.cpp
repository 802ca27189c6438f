// Writes a 640x480 MJPEG video in which faces cut from photos move about,
// appear, grow and shrink, and leave the frame now and then. The camera host
// reads it as a stand-in for a camera; the tests and the demo use it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Settings {
    std::string out;
    std::string astronaut;
    std::string messi;
    double fps = 15;
    double seconds = 20;
};

// One face: a crop of a photo, and where and how big it is at time t (0..1 of the
// video). Returns false while the face is not in the scene at all.
struct Sprite {
    cv::Mat head;
    bool (*place)(double t, cv::Point2d* centre, double* size);
};

// The astronaut's head drifts left to right, growing and shrinking, leaves at
// the right edge and comes back from the left.
bool astronautPath(double t, cv::Point2d* centre, double* size) {
    double phase = std::fmod(t * 1.6 + 0.3, 1.0);
    centre->x = -120 + phase * (kWidth + 240);
    centre->y = 200 + 60 * std::sin(t * 2 * CV_PI * 2);
    *size = 150 + 60 * std::sin(t * 2 * CV_PI * 3);
    return true;
}

// The second face appears after a fifth of the video, circles, slides off the
// bottom and comes back for the last part.
bool messiPath(double t, cv::Point2d* centre, double* size) {
    if (t < 0.2 || (t > 0.62 && t < 0.75)) return false;
    double a = t * 2 * CV_PI * 2.5;
    centre->x = 420 + 130 * std::cos(a);
    centre->y = 260 + 110 * std::sin(a);
    if (t > 0.5 && t <= 0.62) centre->y += (t - 0.5) * 4000;  // leaves through the bottom
    *size = 110 + 40 * std::cos(t * 2 * CV_PI * 4);
    return true;
}

cv::Mat loadCrop(const std::string& path, const cv::Rect& face, double margin) {
    cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::cerr << "make_sample_video: cannot read " << path << "\n";
        std::exit(1);
    }
    int grow = static_cast<int>(face.width * margin);
    cv::Rect crop(face.x - grow, face.y - grow, face.width + 2 * grow, face.height + 2 * grow);
    crop &= cv::Rect(0, 0, photo.cols, photo.rows);
    return photo(crop).clone();
}

// Pastes the head, scaled to size x size and centred at c, clipped to the frame.
void paste(cv::Mat& frame, const cv::Mat& head, cv::Point2d c, double size) {
    int side = std::max(8, static_cast<int>(size));
    cv::Mat scaled;
    cv::resize(head, scaled, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    cv::Rect where(static_cast<int>(c.x) - side / 2, static_cast<int>(c.y) - side / 2, side, side);
    cv::Rect visible = where & cv::Rect(0, 0, frame.cols, frame.rows);
    if (visible.empty()) return;
    scaled(visible - where.tl()).copyTo(frame(visible));
}

cv::Mat background() {
    cv::Mat bg(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            bg.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(90 + x / 8), static_cast<uchar>(100 + y / 10), 120);
    return bg;
}

void usage(std::ostream& out) {
    out << "usage: make_sample_video --out FILE.avi --astronaut PNG --messi JPG"
           " [--fps N] [--seconds S]\n"
           "Writes a 640x480 MJPEG video of two faces that move, change size, appear and\n"
           "leave the frame, made from the two photos.\n";
}

bool parse(int argc, char** argv, Settings* s) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            usage(std::cout);
            std::exit(0);
        }
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (arg == "--out")
            s->out = value;
        else if (arg == "--astronaut")
            s->astronaut = value;
        else if (arg == "--messi")
            s->messi = value;
        else if (arg == "--fps")
            s->fps = std::atof(value.c_str());
        else if (arg == "--seconds")
            s->seconds = std::atof(value.c_str());
        else
            return false;
    }
    return !s->out.empty() && !s->astronaut.empty() && !s->messi.empty() && s->fps > 0 &&
           s->seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, &s)) {
        usage(std::cerr);
        return 2;
    }
    // Face boxes found by OpenCV's frontal-face cascade in the original photos.
    std::vector<Sprite> sprites = {
        {loadCrop(s.astronaut, cv::Rect(177, 67, 95, 95), 0.35), astronautPath},
        {loadCrop(s.messi, cv::Rect(224, 92, 41, 41), 0.35), messiPath},
    };
    cv::VideoWriter writer(s.out, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), s.fps,
                           cv::Size(kWidth, kHeight), true);
    if (!writer.isOpened()) {
        std::cerr << "make_sample_video: cannot write " << s.out << "\n";
        return 1;
    }
    const cv::Mat bg = background();
    const int frames = static_cast<int>(s.fps * s.seconds);
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / frames;
        cv::Mat frame = bg.clone();
        for (const Sprite& sprite : sprites) {
            cv::Point2d centre;
            double size = 0;
            if (sprite.place(t, &centre, &size)) paste(frame, sprite.head, centre, size);
        }
        writer.write(frame);
    }
    std::cout << "make_sample_video: wrote " << frames << " frames to " << s.out << "\n";
    return 0;
}
