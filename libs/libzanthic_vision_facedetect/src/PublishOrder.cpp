/*
 * Keeps each camera's results in the order its frames were taken: take numbers the tickets per
 * camera, waitTurn blocks until that number is served, and done lets the next one through.
 */
#include "zanthic/vision/PublishOrder.h"

#include <utility>

namespace zanthic {

PublishOrder::Ticket::Ticket(PublishOrder& order, std::string camera, uint64_t number)
    : order_(order), camera_(std::move(camera)), number_(number) {}

PublishOrder::Ticket::~Ticket() {
    if (done_) return;
    // A ticket dropped unused still waits, or served would move on before the earlier tickets are
    // done.
    waitTurn();
    done();
}

PublishOrder::Ticket PublishOrder::take(const std::string& camera) {
    common::MutexLock lock(mutex);
    return Ticket(*this, camera, cameras[camera].issued++);
}

void PublishOrder::Ticket::waitTurn() {
    common::MutexLock lock(order_.mutex);
    while (order_.cameras[camera_].served != number_) order_.turned.wait(order_.mutex);
}

void PublishOrder::Ticket::done() {
    if (done_) return;
    done_ = true;
    common::MutexLock lock(order_.mutex);
    auto camera = order_.cameras.find(camera_);
    // The entry goes with its last open ticket: with issued 2, served 1 becomes 2.
    if (++camera->second.served == camera->second.issued) order_.cameras.erase(camera);
    order_.turned.notifyAll();
}

}  // namespace zanthic
