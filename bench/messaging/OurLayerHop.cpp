// Hops through our qpid::messaging layer, used as the pipeline uses it: the
// sender sends a new Message for each body (or one Message again and again,
// without fresh bodies), sync, and the receiver fetches each body into a new
// Message on a thread of its own and acknowledges it alone.
#include <chrono>
#include <thread>

#include "Faults.h"
#include "Hop.h"
#include "OurLayerPair.h"
#include "qpid/messaging/exceptions.h"

namespace bench {

HopTimes hopOurLayer(const HopWorkload& w) {
    using namespace qpid::messaging;
    using clock = std::chrono::steady_clock;
    OurLayerPair pair(w.route);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the subscription settle

    std::vector<clock::time_point> sent(static_cast<size_t>(w.count));
    HopTimes times;
    FaultCounter faults;
    std::thread fetching([&] {
        try {
            for (int i = 0; i < w.count; ++i) {
                Message message;
                if (!pair.receiver.fetch(message, Duration(5000))) break;
                const clock::time_point now = clock::now();
                pair.receiverSession.acknowledge(message, false);
                faults.arrived();
                times.hopsMs.push_back(
                    std::chrono::duration<double, std::milli>(now - sent[i]).count());
            }
        } catch (const MessagingException&) {
            // The hops so far are the result; the sender sees the failure too.
        }
    });
    const std::string body(w.bytes, 'x');
    const Message same(body);
    try {
        for (int i = 0; i < w.count; ++i) {
            sent[i] = clock::now();
            if (w.freshBodies)
                pair.sender.send(Message(body), true);
            else
                pair.sender.send(same, true);
            std::this_thread::sleep_until(sent[i] + std::chrono::milliseconds(w.periodMs));
        }
    } catch (...) {
        fetching.join();
        throw;
    }
    fetching.join();
    times.faultsPerHop = faults.perBody();
    pair.close();
    return times;
}

}  // namespace bench
