#pragma once
// Proton C++ connection options from the Qpid connection-options text that
// the benchmarks share with our layer: the same user, password and SASL.
#include <proton/connection_options.hpp>

#include <string>

namespace bench {

proton::connection_options plainOptions(const std::string& url, const std::string& options);

}  // namespace bench
