#pragma once
// Reads a recording written by RecordingWriter (or any Avro writer with its
// schema) with Avro C, one message at a time. A file cut inside a block (a
// recorder killed while writing) reads up to its last complete block.
//
// Threads: one thread at a time.
// Exception boundary: a file that cannot be opened or is not a recording
// raises RecordingError from the constructor; next() raises nothing.
#include <avro.h>

#include <memory>
#include <string>

#include "zanthic/tools/RecordedMessage.h"

namespace zanthic {
namespace tools {

class AvroValueHolder;

class RecordingReader {
  public:
    explicit RecordingReader(const std::string& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // The next message; false at the end of the file or at a part that does not read.
    bool next(RecordedMessage& message);
    // Why reading stopped before the end of the file, or empty.
    const std::string& problem() const { return problem_; }

  private:
    std::string path_;
    avro_file_reader_t reader_ = nullptr;
    avro_schema_t schema_ = nullptr;
    std::unique_ptr<AvroValueHolder> record_;
    std::string problem_;
};

}  // namespace tools
}  // namespace zanthic
