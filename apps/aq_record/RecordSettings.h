#pragma once
// aq_record's command line: the broker settings, the file and how it is
// written, the limits that end the recording, and the addresses. addTo
// registers the flags with their defaults; problem() checks what was given
// and completes the settings.
#include <sys/types.h>

#include <string>
#include <vector>

#include "RecordLimits.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/Options.h"

struct RecordSettings {
    zanthic::app::BrokerSettings broker;
    std::string out;
    bool force = false;
    std::string modeText = "0600";
    mode_t mode = 0600;
    int flushMs = 1000;
    int blockBytes = 16 * 1024 * 1024;
    // Frames that wait in the recorder while it compresses a block, rather
    // than in the broker's bounded subscription, which drops the oldest.
    int prefetch = 32;
    RecordLimits limits;
    std::vector<std::string> addresses;  // whole, from the positional arguments

    void addTo(zanthic::app::Options& options);
    // After the parse: the first thing wrong with the flags or the addresses
    // given, or none. When fine, mode holds --mode and addresses the whole
    // address of each one given.
    zanthic::app::Problem problem(const std::vector<std::string>& given);
};
