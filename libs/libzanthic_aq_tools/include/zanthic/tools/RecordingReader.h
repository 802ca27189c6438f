#pragma once
// Reads a recording written by RecordingWriter (or any Avro writer with its
// schema), one message at a time. The container (header, blocks, deflate) is
// read here, every length checked against what is left and every block
// bounded before and after inflating, so a hostile file costs at most one
// block of memory. Avro C parses the file's schema only. A file cut inside a
// block (a recorder killed while writing) reads up to its last complete block.
//
// Threads: one thread at a time.
// Exception boundary: a file that cannot be opened or is not a recording
// raises RecordingError from the constructor; next() raises nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zanthic/tools/RecordedMessage.h"

namespace zanthic {
namespace tools {

struct RecordField;

class RecordingReader {
  public:
    // The largest block a recording holds, before compression: the largest
    // --block-bytes aq_record takes. A larger block is refused.
    static constexpr size_t kMaxBlockBytes = 64 * 1024 * 1024;

    explicit RecordingReader(const std::string& path, size_t maxBlockBytes = kMaxBlockBytes);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // The next message; false at the end of the file or at a part that does not read.
    bool next(RecordedMessage& message);
    // Why reading stopped before the end of the file, or empty.
    const std::string& problem() const { return problem_; }

  private:
    void readHeader();
    bool readBytes(std::vector<char>& into, uint64_t size);
    bool readLong(int64_t& value);
    bool readBlock();
    bool inflateBlock();
    bool fail(const std::string& why);

    std::string path_;
    size_t maxBlockBytes_;
    FILE* file_ = nullptr;
    uint64_t left_ = 0;  // bytes of the file not read yet
    char sync_[16] = {};
    bool deflate_ = false;
    std::vector<RecordField> fields_;
    std::vector<char> raw_;    // the block as in the file
    std::vector<char> block_;  // the block inflated
    size_t at_ = 0;            // the next record's offset in block_
    int64_t recordsLeft_ = 0;  // in block_
    std::string problem_;
};

}  // namespace tools
}  // namespace zanthic
