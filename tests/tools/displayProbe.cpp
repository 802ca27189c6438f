// Watches the window that shows the frames and counts the frames it shows,
// from the X server's damage events: nothing in the display program changes.
// With --marks it also reads the frame mark (FrameMark.h) of each shown frame.
//   shown N frames (x.x/s)        every --interval seconds (N counts from the start)
//   mark <epoch seconds> <n>      with --marks, when a frame with a new mark appears
// With NOTIFY_SOCKET set it says READY=1 once it watches the window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "FrameMark.h"
#include "ProbeClock.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/app/SystemdNotify.h"

namespace {

using zanthic::pipeline::nowSeconds;

bool xFailed = false;
int onXError(Display*, XErrorEvent*) {
    xFailed = true;  // the window went away under us; the caller checks
    return 0;
}

std::string windowName(Display* dpy, Window w) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(dpy, w, &name) && name) result = name;
    if (name) XFree(name);
    if (!result.empty()) return result;
    XTextProperty text;
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    if (XGetTextProperty(dpy, w, &text, netName) && text.value) {
        result.assign(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return result;
}

Window findWindow(Display* dpy, Window w, const std::string& name) {
    XWindowAttributes attributes;
    if (windowName(dpy, w) == name && XGetWindowAttributes(dpy, w, &attributes) &&
        attributes.map_state == IsViewable)
        return w;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(dpy, children[i], name);
    if (children) XFree(children);
    return found;
}

int brightness(XImage* image, int x, int y) {
    const unsigned long p = XGetPixel(image, x, y);
    return static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
}

int64_t markAt(XImage* image, int left, int top) {
    return zanthic::pipeline::decodeMark(
        [&](int x, int y) { return brightness(image, left + x, top + y); });
}

// Where the row of mark blocks sits in the window: the middle of the
// positions at which a mark decodes. False when no frame with a mark shows.
bool locateMark(Display* dpy, Window w, int& markX, int& markY) {
    using namespace zanthic::pipeline;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, w, &attributes) || xFailed) return false;
    XImage* image =
        XGetImage(dpy, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    std::vector<unsigned char> gray(size_t(image->width) * image->height);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            gray[size_t(y) * image->width + x] =
                static_cast<unsigned char>(brightness(image, x, y));
    auto at = [&](int x, int y) { return gray[size_t(y) * image->width + x]; };
    bool found = false;
    for (int y = 0; y + kMarkHeight <= image->height && !found; ++y) {
        for (int x = 0; x + kMarkWidth <= image->width && !found; ++x) {
            // Cheap test of the four sentinel blocks before a full decode.
            if (at(x + 8, y + 8) < 175 || at(x + 24, y + 8) > 80) continue;
            if (at(x + kMarkWidth - 8, y + 8) < 175 || at(x + kMarkWidth - 24, y + 8) > 80)
                continue;
            if (markAt(image, x, y) < 0) continue;
            long sumX = 0, sumY = 0, hits = 0;
            for (int dy = 0; dy < 12 && y + dy + kMarkHeight <= image->height; ++dy)
                for (int dx = 0; dx < 12 && x + dx + kMarkWidth <= image->width; ++dx)
                    if (markAt(image, x + dx, y + dy) >= 0) sumX += x + dx, sumY += y + dy, ++hits;
            markX = static_cast<int>(sumX / hits);
            markY = static_cast<int>(sumY / hits);
            found = true;
        }
    }
    XDestroyImage(image);
    return found;
}

int64_t readMark(Display* dpy, Window w, int markX, int markY) {
    using namespace zanthic::pipeline;
    XImage* image = XGetImage(dpy, w, markX, markY, kMarkWidth, kMarkHeight, AllPlanes, ZPixmap);
    if (!image) return -1;
    const int64_t mark = markAt(image, 0, 0);
    XDestroyImage(image);
    return mark;
}

bool waitForEvent(Display* dpy, int milliseconds) {
    if (XPending(dpy)) return true;
    const int fd = ConnectionNumber(dpy);
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(fd + 1, &fds, nullptr, nullptr, &timeout) > 0 || XPending(dpy);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "Display";
    int seconds = 0;
    int waitSeconds = 60;
    double interval = 5;
    bool marks = false;
    zanthic::app::Options options(
        "display_probe",
        "Counts the frames a window shows (from X damage events) and prints \"shown N frames "
        "(x.x/s)\" every interval; with --marks prints \"mark T N\" for each new frame mark.");
    options.addString("window-name", "NAME", "window to watch", &name);
    options.addInt("seconds", "N", "stop after N seconds (0: when the window goes)", &seconds);
    options.addInt("wait", "N", "seconds to wait for the window to appear", &waitSeconds);
    options.addDouble("interval", "S", "seconds between progress lines", &interval);
    options.addFlag("marks", "read the frame mark of every shown frame", &marks);
    options.addEpilogue("environment:\n  DISPLAY  the X server to watch");
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    if (interval <= 0) {
        std::cout << "display_probe: --interval must be positive" << std::endl;
        return 2;
    }
    zanthic::app::installStopSignals();

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::cout << "display_probe: cannot open the X display (DISPLAY not set?)" << std::endl;
        return 1;
    }
    XSetErrorHandler(onXError);
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        std::cout << "display_probe: the X server has no DAMAGE extension" << std::endl;
        return 1;
    }
    const double started = nowSeconds();
    Window window = 0;
    while (!(window = findWindow(dpy, DefaultRootWindow(dpy), name))) {
        if (zanthic::app::stopRequested() || nowSeconds() - started > waitSeconds) {
            std::cout << "display_probe: no window named \"" << name << "\"" << std::endl;
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cout << "display_probe: watching window 0x" << std::hex << window << std::dec << std::endl;
    XSelectInput(dpy, window, StructureNotifyMask);
    // One event per drawing request, so that two repaints in quick succession
    // are not merged into one, as they are when only "now damaged" is reported.
    Damage damage = XDamageCreate(dpy, window, XDamageReportRawRectangles);
    // Ready once the server counts the window's repaints for it.
    XSync(dpy, False);
    zanthic::app::notifySystemdReady("display_probe", "watching the window");

    long shown = 0, shownAtLastLine = 0;
    double lastCounted = 0, lastLine = nowSeconds();
    int64_t lastMark = -1;
    int markX = -1, markY = -1;
    bool gone = false;
    while (!gone && !zanthic::app::stopRequested() &&
           (seconds == 0 || nowSeconds() - started < seconds)) {
        if (waitForEvent(dpy, 50)) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == DestroyNotify || event.type == UnmapNotify) {
                gone = true;
            } else if (event.type == damageEvent + XDamageNotify) {
                const double now = nowSeconds();
                if (!marks) {
                    // One repaint may reach the server in several pieces.
                    if (now - lastCounted > 0.004) ++shown;
                    lastCounted = now;
                } else {
                    int64_t mark = markX >= 0 ? readMark(dpy, window, markX, markY) : -1;
                    if (mark < 0 && locateMark(dpy, window, markX, markY))
                        mark = readMark(dpy, window, markX, markY);
                    if (mark >= 0 && mark != lastMark) {
                        ++shown;
                        lastMark = mark;
                        std::printf("mark %.6f %lld\n", now, static_cast<long long>(mark));
                        std::fflush(stdout);
                    }
                }
            }
        }
        const double now = nowSeconds();
        if (now - lastLine >= interval) {
            std::printf("shown %ld frames (%.1f/s)\n", shown,
                        (shown - shownAtLastLine) / (now - lastLine));
            std::fflush(stdout);
            shownAtLastLine = shown;
            lastLine = now;
        }
        if (xFailed) gone = true;
    }
    std::printf("shown %ld frames in all%s\n", shown, gone ? "; the window went away" : "");
    if (!gone) XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    return 0;
}
