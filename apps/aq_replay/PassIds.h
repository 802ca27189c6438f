#pragma once
// The ids a message carries in a later pass of --loop: the pass number joins
// the run part of the id (cam0:RUN:17 becomes cam0:RUN.pass2:17; an id
// without a colon gets it at its end), so a display that remembers the
// frames it has shown takes each pass as new frames, a list still names its
// frame, and counters of gaps see a new run. The first pass keeps the ids.
#include <cstdint>
#include <string>

std::string idOfPass(const std::string& id, uint64_t pass);
