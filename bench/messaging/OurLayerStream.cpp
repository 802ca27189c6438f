// The stream through our qpid::messaging layer, used as the pipeline uses
// it: a sender window (setCapacity) and async sends, a receiver window and
// fetch, then acknowledge(message) for each.
#include <chrono>
#include <iostream>
#include <thread>

#include "OurLayerPair.h"
#include "Stream.h"
#include "Workload.h"
#include "qpid/messaging/exceptions.h"

namespace bench {

StreamFigures streamOurLayer(const StreamWorkload& w) {
    using namespace qpid::messaging;
    using clock = std::chrono::steady_clock;
    OurLayerPair pair(w.route);
    pair.sender.setCapacity(static_cast<uint32_t>(w.unsettled));
    pair.receiver.setCapacity(static_cast<uint32_t>(w.credit));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the subscription settle

    Message out(body(w.bytes));
    out.setContentType("application/image-record");
    // Read before the clock starts, so the reading's own cost stays out of the rate. Without a
    // broker to measure, both readings are 0 and so is the CPU figure.
    const double cpuBefore = w.broker ? w.broker->seconds() : 0;
    const auto start = clock::now();
    std::thread producer([&] {
        try {
            for (int i = 0; i < w.count; ++i) {
                // Due times count from the common start, not from the previous send, so one slow
                // send does not push back all the later ones.
                if (w.ratePerSecond > 0)
                    std::this_thread::sleep_until(
                        start + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(dueSeconds(i, w.ratePerSecond))));
                pair.sender.send(out, false);
            }
        } catch (const MessagingException& e) {
            // Caught inside the thread, since an exception leaving a std::thread's function ends
            // the process.
            std::cout << "our layer: sending failed: " << e.what() << std::endl;
        }
    });
    int received = 0;
    try {
        Message in;
        // Ends at the full count or at the first fetch that comes back empty after ten seconds.
        while (received < w.count && pair.receiver.fetch(in, Duration::SECOND * 10)) {
            pair.receiverSession.acknowledge(in, false);
            ++received;
        }
    } catch (const MessagingException& e) {
        std::cout << "our layer: receiving failed: " << e.what() << std::endl;
    }
    // Taken before the join and the close, so winding down is not part of the rate.
    const std::chrono::duration<double> took = clock::now() - start;
    const double cpuAfter = w.broker ? w.broker->seconds() : 0;
    producer.join();
    pair.close();
    if (received < w.count) {
        std::cout << "our layer: only " << received << " of " << w.count << " messages came"
                  << std::endl;
        // No rate for a short run: its time may include the ten seconds the last fetch waited in
        // vain.
        return {};
    }
    // CPU seconds become milliseconds a message: 1.5 s over 3000 messages gives 0.5.
    return {w.count / took.count(), (cpuAfter - cpuBefore) * 1000.0 / w.count};
}

}  // namespace bench
