#pragma once
// Reads a recording written by RecordingWriter (or any Avro writer with its
// schema), one message at a time. The container (header, blocks, deflate) is
// read here with the Avro decoder that reads message bodies, every length
// checked against what is left and every block bounded before and after
// inflating, so a hostile file costs at most one block of memory. Avro C
// parses the file's schema only. A file cut inside a block (a recorder
// killed while writing) reads up to its last complete block.
//
// Threads: one thread at a time.
// Exception boundary: a file that cannot be opened or is not a recording
// raises RecordingError from the constructor; next() raises nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avro/Decoder.hh"
#include "avro/Stream.hh"
#include "zanthic/tools/RecordedMessage.h"

namespace zanthic {
namespace tools {

struct RecordField;
class FileInputStream;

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
    bool readBlock();
    bool inflateBlock();
    bool fail(const std::string& why);

    std::string path_;
    size_t maxBlockBytes_;
    std::unique_ptr<FileInputStream> file_;
    avro::DecoderPtr fileDecoder_ = avro::binaryDecoder();    // the container
    avro::DecoderPtr blockDecoder_ = avro::binaryDecoder();   // the records of block_
    avro::InputStreamPtr blockStream_;
    std::vector<uint8_t> sync_;
    bool deflate_ = false;
    std::vector<RecordField> fields_;
    std::vector<uint8_t> raw_;    // the block as in the file
    std::vector<uint8_t> block_;  // the block inflated
    std::vector<uint8_t> syncRead_;
    std::string skipped_;        // a string or bytes field of no use here
    size_t at_ = 0;              // the next record's offset in block_
    int64_t recordsLeft_ = 0;    // in block_
    std::string problem_;
};

}  // namespace tools
}  // namespace zanthic
