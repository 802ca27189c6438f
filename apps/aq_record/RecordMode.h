#pragma once
// The permissions of aq_record's file (--mode): octal, the owner able to
// read and write it, nobody else able to write it unless a group is meant to.
#include <sys/types.h>

#include <string>

#include "zanthic/common/Problem.h"

// Reads text (e.g. "0600", "640") into mode; the problem to report, or none.
zanthic::common::Problem parseRecordMode(const std::string& text, mode_t& mode);
