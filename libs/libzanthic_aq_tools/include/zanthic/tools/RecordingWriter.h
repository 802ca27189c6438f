#pragma once
// Writes messages to an Avro object container file with Avro C and its
// deflate codec. Avro C keeps one block in memory and writes it when it is
// full or on flush; what was flushed stays readable whatever happens to the
// process later, and close (also run by the destructor) leaves the whole
// file readable.
//
// Threads: one thread at a time.
// Exception boundary: every failure of Avro C or of the file becomes a
// RecordingError naming the file; the destructor swallows them.
#include <avro.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "zanthic/tools/RecordedMessage.h"

namespace zanthic {
namespace tools {

class AvroValueHolder;

class RecordingWriter {
  public:
    // Room Avro C needs in a block beside a message's encoded fields.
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
    // disk) raises RecordingError, and what was not written stays uncounted.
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
    void check(int status, const char* what);
    void closeQuietly();

    std::string path_;
    size_t blockBytes_;
    avro_schema_t schema_ = nullptr;
    avro_file_writer_t writer_ = nullptr;
    FILE* file_ = nullptr;  // Avro C's, closed by it
    uint64_t appended_ = 0;
    uint64_t written_ = 0;
    uint64_t appendedBytes_ = 0;
    uint64_t writtenBytes_ = 0;
    std::unique_ptr<AvroValueHolder> record_;
};

}  // namespace tools
}  // namespace zanthic
