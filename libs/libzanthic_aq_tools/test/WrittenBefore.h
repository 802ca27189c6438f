#pragma once
// The messages of test/data/written-before.avro, a recording written by an
// earlier writer, and how they were written: blocks of 2048 bytes, a flush
// after the messages at index 6 and 11 (flushed()), and one block filled to
// its last byte.
#include <cstdint>
#include <string>
#include <vector>

#include "zanthic/tools/RecordedMessage.h"

namespace writtenBefore {

constexpr size_t kBlockBytes = 2048;
constexpr size_t kSyncAt = 445;  // the header's length minus its 16-byte sync marker
constexpr int kBlocks = 10;

inline bool flushedAfter(size_t index) {
    return index == 6 || index == 11;
}

inline std::vector<zanthic::tools::RecordedMessage> messages() {
    std::vector<zanthic::tools::RecordedMessage> all;
    for (int i = 0; i < 12; ++i) {
        zanthic::tools::RecordedMessage m;
        m.address = i % 2 ? "vision.FaceTopic1; {create: always, node: {type: topic}}"
                          : "vision.VideoTopic1";
        m.arrivalTime = i == 3 ? -5 : i == 4 ? INT64_MAX : 1766400000000 + i * 40;
        m.messageId = i % 3 ? "cam0:run:" + std::to_string(i) : "";
        m.correlationId = i % 2 ? m.messageId : "";
        m.creationTime = i == 5 ? INT64_MIN : i % 3 ? m.arrivalTime - 5 : 0;
        m.contentType = i % 2 ? "application/image-regions" : "application/image-record";
        uint32_t x = 12345u + static_cast<uint32_t>(i);
        for (int k = 0; k < i * 331 % 1500; ++k) {  // text that compresses only in part
            x = x * 1103515245u + 12345u;
            m.body += static_cast<char>((x >> 16) % 7 == 0 ? '\0' : 'a' + (x >> 20) % 12);
        }
        if (i == 7) m.messageId = std::string("id\0with nul", 12);
        all.push_back(m);
    }
    // Empty fields and bodies of 1000 and 1032 bytes: records of 1008 and
    // 1040 bytes, 2048 together; the next one starts a block.
    for (size_t size : {1000, 1032, 1}) {
        zanthic::tools::RecordedMessage m;
        m.body.assign(size, static_cast<char>('x' + size % 3));
        all.push_back(m);
    }
    return all;
}

}  // namespace writtenBefore
