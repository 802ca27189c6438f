// The workload on our qpid::messaging layer: a sender thread like the camera
// (sync) or the face detector (async), a receiver thread like the display
// (fetch, then acknowledge the session).
#include <chrono>
#include <iostream>
#include <thread>

#include "Faults.h"
#include "Workload.h"
#include "qpid/messaging/Connection.h"
#include "qpid/messaging/Session.h"

namespace bench {

Rate runOurLayer(const Workload& w) {
    using namespace qpid::messaging;
    const std::string address = w.topic + "; {create: always, node: {type: topic}}";
    Connection receiving(w.url, w.options);
    receiving.open();
    Session receiverSession = receiving.createSession();
    Receiver receiver = receiverSession.createReceiver(address);
    Connection sending(w.url, w.options);
    sending.open();
    Sender sender = sending.createSession().createSender(address);
    Message out(body(w.size));
    out.setContentType("application/image-record");

    auto start = std::chrono::steady_clock::now();
    bench::FaultCounter faults;
    std::thread producer([&] {
        for (int i = 0; i < w.count; ++i) sender.send(out, w.sync);
    });
    Message in;
    int received = 0;
    while (received < w.count && receiver.fetch(in, Duration::SECOND * 10)) {
        receiverSession.acknowledge(false);
        ++received;
        faults.arrived();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    producer.join();
    receiving.close();
    sending.close();
    if (received < w.count)
        std::cout << "our layer: only " << received << " of " << w.count << " messages came"
                  << std::endl;
    return Rate{received == w.count ? w.count / took.count() : 0, faults.perBody()};
}

}  // namespace bench
