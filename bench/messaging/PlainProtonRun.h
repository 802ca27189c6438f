#pragma once
// What the plain Proton C++ runs share: connection options read from the
// same Qpid connection-options text as our layer's (the same user, password
// and SASL), the topic's address on RabbitMQ, and a container for one run.
#include <proton/connection_options.hpp>
#include <proton/messaging_handler.hpp>

#include <string>

#include "Route.h"

namespace bench {

proton::connection_options plainOptions(const Route& route);
std::string plainTopicAddress(const Route& route);
// Runs a container of its own with handler until the handler stops it.
void runContainer(proton::messaging_handler& handler);

}  // namespace bench
