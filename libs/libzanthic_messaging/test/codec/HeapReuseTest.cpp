// Packing frame after frame, each freed before the next (as the camera's
// publish does), takes no page faults once the heap has grown to fit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "CodecTestSupport.h"
#include "zanthic/common/heapReuse.h"
#include "zanthic/messageCodec.h"

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(HeapReuse, packingFramesFreedBeforeTheNextTakesNoPageFaults) {
    // A sanitizer's allocator takes no thresholds; nor does a heap set apart by
    // ZANTHIC_HEAP_REUSE=0 or the environment.
    if (!zanthic::common::keepFreedHeapForReuse())
        GTEST_SKIP() << "the heap keeps its own settings";
    std::vector<unsigned char> pixels(640 * 480 * 3);
    std::iota(pixels.begin(), pixels.end(), 0);
    const ImageRecord frame = zanthic::codectest::cameraImage(640, 480, 3, 1920, pixels);

    // On a thread of its own, as the service's worker packs, in its own arena.
    long faultsPerFrame = -1;
    std::thread worker([&] {
        auto publish = [&] {
            auto record = std::make_unique<ImageRecord>(frame);
            qpid::messaging::Message message = packMessage(record.get());
            std::vector<char> sent(message.getContentPtr(),
                                   message.getContentPtr() + message.getContentSize());
            ASSERT_EQ(sent.size(), 921617u);
        };
        for (int i = 0; i < 5; ++i) publish();
        const long before = minorFaults();
        constexpr int kFrames = 50;
        for (int i = 0; i < kFrames; ++i) publish();
        faultsPerFrame = (minorFaults() - before) / kFrames;
    });
    worker.join();
    // Without the reuse each frame faults in its pages again: about 640.
    EXPECT_EQ(faultsPerFrame, 0);
}

}  // namespace
