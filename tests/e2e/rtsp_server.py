#!/usr/bin/python3
"""Serves a live test picture as an RTSP stream (GStreamer's RTSP server).

usage: rtsp_server.py PORT PATH
Serves rtsp://127.0.0.1:PORT/PATH: 640x480 at 25 frames/s, H.264 with a key
frame every 0.2 s (Motion JPEG where GStreamer has no x264enc), made fresh
for each client. Prints "rtsp: serving URL" once it listens; runs until
SIGTERM or SIGINT.
"""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

SOURCE = ("videotestsrc is-live=true pattern=ball ! "
          "video/x-raw,width=640,height=480,framerate=25/1 ! videoconvert ! ")
H264 = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=5 ! "
        "rtph264pay name=pay0 pt=96 config-interval=1")
MJPEG = "jpegenc ! rtpjpegpay name=pay0 pt=26"


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    port, path = sys.argv[1], sys.argv[2].lstrip("/")
    Gst.init(None)
    encoder = H264 if Gst.ElementFactory.find("x264enc") else MJPEG
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( " + SOURCE + encoder + " )")
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    server.get_mount_points().add_factory("/" + path, factory)
    if server.attach(None) == 0:
        print(f"rtsp: cannot listen on 127.0.0.1:{port}", flush=True)
        return 1
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    print(f"rtsp: serving rtsp://127.0.0.1:{port}/{path}", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
