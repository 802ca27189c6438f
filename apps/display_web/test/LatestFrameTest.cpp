/*
 * Checks the slot that hands encoded pictures from a publishing thread to readers. A reader names
 * the last number it has seen and gets the newest frame past it, or null when the wait runs out or
 * the slot closes. Numbers count up from 1, so a reader that has seen nothing passes 0.
 */
#include "LatestFrame.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zanthic {
namespace web {
namespace {

using std::chrono::milliseconds;

EncodedFrame frameOf(const std::string& bytes) {
    EncodedFrame frame;
    frame.jpeg = bytes;
    return frame;
}

TEST(LatestFrame, aLateReaderGetsTheNewestFrameNotTheNextOne) {
    LatestFrame slot;
    EXPECT_EQ(slot.newest(), nullptr);
    for (int i = 1; i <= 50; ++i) slot.publish(frameOf("frame " + std::to_string(i)));
    // Frame 1 counts as seen, and a zero wait is enough because 50 is already there; 2 to 49 are
    // passed over.
    LatestFrame::Frame frame = slot.waitNewer(1, milliseconds(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->number, 50u);
    EXPECT_EQ(frame->jpeg, "frame 50");
}

TEST(LatestFrame, waitNewerTimesOutWhenNothingNewComes) {
    LatestFrame slot;
    slot.publish(frameOf("only"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(slot.waitNewer(1, milliseconds(50)), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
}

TEST(LatestFrame, publishAndCloseWakeAWaitingReader) {
    LatestFrame slot;
    std::thread publisher([&] {
        std::this_thread::sleep_for(milliseconds(20));
        slot.publish(frameOf("woken"));
    });
    LatestFrame::Frame frame = slot.waitNewer(0, milliseconds(5000));
    // Joined before the ASSERT, which returns on failure: destroying a joinable std::thread ends
    // the program.
    publisher.join();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->jpeg, "woken");

    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(20));
        slot.close();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(slot.waitNewer(frame->number, milliseconds(5000)), nullptr);
    closer.join();
    // Close and timeout both return null, so only a time well under the 5 s wait shows that
    // close() woke the reader.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
    EXPECT_TRUE(slot.closed());
}

}  // namespace
}  // namespace web
}  // namespace zanthic
