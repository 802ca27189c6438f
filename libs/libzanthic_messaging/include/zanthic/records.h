#pragma once
// The records that travel on the wire, one per message body, in Avro binary
// encoding. Fields are in schema order (schema/zanthic.avsc).
#include <cstdint>
#include <string>
#include <vector>

enum ServiceCommand : int32_t { START = 0, STOP = 1, PAUSE = 2, RESUME = 3 };

struct ImageRecord {
    std::string sourceId;
    int64_t reserved1;
    int64_t reserved2;
    int32_t width;
    int32_t height;
    int32_t nChannels;
    int32_t widthStep;
    std::vector<unsigned char> data;
};

struct ImageRegionRecord {
    int32_t reserved;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct ImageRegionListRecord {
    std::string sourceId;
    int64_t reserved1;
    int64_t reserved2;
    std::string detectorId;
    int64_t reserved3;
    int64_t reserved4;
    int64_t reserved5;
    std::vector<ImageRegionRecord> regions;
};

struct AQServiceCommand {
    ServiceCommand command;
};

// Their codecs, so that the records are ready to send wherever they are known.
#include "zanthic/recordCodecs.h"
