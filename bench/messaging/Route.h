#pragma once
// Where a run's bodies go: the broker, its connection options and a topic of
// the run's own.
#include <string>

namespace bench {

struct Route {
    std::string url;
    std::string options;  // Qpid connection-options map text
    std::string topic;    // topic name
};

}  // namespace bench
