#pragma once
// Keeps the lists of each camera in the order its frames were taken when
// several detectors work on them at once: each frame gets a ticket as it is
// taken, and a list goes out only once those of the camera's earlier tickets
// have gone (or were given up). A camera's counter goes when it has no ticket
// out, so made-up sourceIds leave nothing behind.
//
// Threads: any; a Ticket is used by one thread at a time.
#include <cstdint>
#include <map>
#include <string>

#include "zanthic/common/Mutex.h"

namespace zanthic {

class PublishOrder {
  public:
    class Ticket {
      public:
        Ticket(PublishOrder& order, std::string camera, uint64_t number);
        // Gives the turn up, if it was not done: once the earlier ones are
        // done (they never wait for a later one), the camera's next may go.
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // Waits until every earlier ticket of the camera is done.
        void waitTurn();
        // Lets the camera's next ticket go.
        void done();

      private:
        PublishOrder& order_;
        std::string camera_;
        uint64_t number_;
        bool done_ = false;
    };

    // The next ticket of camera; call in the order the frames are taken.
    Ticket take(const std::string& camera);

  private:
    struct Camera {
        uint64_t issued = 0;  // tickets handed out
        uint64_t served = 0;  // tickets done, in order
    };
    common::Mutex mutex;
    common::CondVar turned;
    std::map<std::string, Camera> cameras GUARDED_BY(mutex);
};

}  // namespace zanthic
