#pragma once
// Writes messages to an Avro object container file with the deflate codec,
// encoded by the Avro encoder that encodes message bodies. One block is kept
// in memory and written when the next message does not fit or on flush;
// what was flushed stays readable whatever happens to the process later, and
// close (also run by the destructor) leaves the whole file readable.
//
// Threads: one thread at a time.
// Exception boundary: every failure of the file becomes a RecordingError
// naming the file; the destructor swallows them.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avro/Encoder.hh"
#include "zanthic/tools/RecordedMessage.h"

namespace zanthic {
namespace tools {

class BlockDeflater;
class BufferOutputStream;

class RecordingWriter {
  public:
    // Room a block keeps beside a message's encoded fields: what fits() has
    // always left, so that the same messages fit as in files written before.
    static constexpr size_t kBlockSlack = 64;

    // Creates path; an existing file raises RecordingExists unless overwrite.
    // A block holds blockBytes of encoded messages. A regular file gets mode
    // whatever the umask (recordings hold camera pictures: the owner's only
    // unless asked), an overwritten one too.
    RecordingWriter(const std::string& path, bool overwrite, size_t blockBytes,
                    mode_t mode = 0600);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Whether a message of this size fits into one block (one that does not is never written).
    bool fits(const RecordedMessage& message) const;
    void append(const RecordedMessage& message);
    // Writes the block so far to the file; a write the system refuses (a full
    // disk), here or of a block that append wrote, raises RecordingError, and
    // what was not written stays uncounted.
    void flush();
    // Flushes (as flush) and closes the file.
    void close();
    // The messages the file holds for certain: those written by the last
    // flush that succeeded.
    uint64_t messagesWritten() const { return written_; }
    // Their size as encodedSize counts it.
    uint64_t bytesWritten() const { return writtenBytes_; }

    // The message's size in the file before compression, near enough.
    static size_t encodedSize(const RecordedMessage& message);

  private:
    void endBlock(size_t size);
    void writeOut();
    void closeQuietly();

    std::string path_;
    size_t blockBytes_;
    int fd_ = -1;  // -1 once closed
    std::vector<uint8_t> sync_;
    std::unique_ptr<BufferOutputStream> block_;  // the records of the block so far
    std::unique_ptr<BufferOutputStream> out_;    // what is still to be written to the file
    avro::EncoderPtr blockEncoder_ = avro::binaryEncoder();
    avro::EncoderPtr outEncoder_ = avro::binaryEncoder();
    std::unique_ptr<BlockDeflater> deflater_;
    std::vector<uint8_t> deflated_;
    int64_t blockCount_ = 0;  // records in block_
    std::string writeFailure_;  // why the file refused a write; empty while it takes them
    uint64_t appended_ = 0;
    uint64_t written_ = 0;
    uint64_t appendedBytes_ = 0;
    uint64_t writtenBytes_ = 0;
};

}  // namespace tools
}  // namespace zanthic
