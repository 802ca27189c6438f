// The workload on our qpid::messaging layer: a sender thread like the camera
// (sync) or the face detector (async), a receiver thread like the display
// (fetch, then acknowledge the session).
#include <chrono>
#include <iostream>
#include <thread>

#include "Faults.h"
#include "OurLayerPair.h"
#include "Workload.h"

namespace bench {

Rate runOurLayer(const Workload& w) {
    using namespace qpid::messaging;
    OurLayerPair pair(w.route);
    Message out(body(w.size));
    out.setContentType("application/image-record");

    auto start = std::chrono::steady_clock::now();
    bench::FaultCounter faults;
    std::thread producer([&] {
        for (int i = 0; i < w.count; ++i) pair.sender.send(out, w.sync);
    });
    Message in;
    int received = 0;
    while (received < w.count && pair.receiver.fetch(in, Duration::SECOND * 10)) {
        pair.receiverSession.acknowledge(false);
        ++received;
        faults.arrived();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    producer.join();
    pair.close();
    if (received < w.count)
        std::cout << "our layer: only " << received << " of " << w.count << " messages came"
                  << std::endl;
    return Rate{received == w.count ? w.count / took.count() : 0, faults.perBody()};
}

}  // namespace bench
