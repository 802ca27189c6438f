// Packing frame after frame, each freed before the next (as the camera's
// publish does), takes no page faults once the heap has grown to fit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "zanthic/messageCodec.h"

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

#if defined(__SANITIZE_ADDRESS__)
#define ZANTHIC_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZANTHIC_OWN_ALLOCATOR 1
#endif
#endif

TEST(HeapReuse, packingFramesFreedBeforeTheNextTakesNoPageFaults) {
#if defined(ZANTHIC_OWN_ALLOCATOR) || !defined(__GLIBC__)
    GTEST_SKIP() << "the sanitizer's allocator, not glibc's, serves this build";
#endif
    ImageRecord frame{};
    frame.sourceId = "cam0";
    frame.width = 640;
    frame.height = 480;
    frame.nChannels = 3;
    frame.widthStep = 1920;
    frame.data.resize(640 * 480 * 3);
    std::iota(frame.data.begin(), frame.data.end(), 0);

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
