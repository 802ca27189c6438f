#pragma once
// An avro::OutputStream into one growing buffer, so that what was encoded
// lies in one piece: a block to compress, or bytes to write to a file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avro/Stream.hh"

namespace zanthic {
namespace tools {

class BufferOutputStream final : public avro::OutputStream {
  public:
    bool next(uint8_t** data, size_t* len) override;
    void backup(size_t len) override;
    uint64_t byteCount() const override { return used_; }
    void flush() override {}

    // The bytes written; valid until the next write.
    const uint8_t* data() const { return buffer_.data(); }
    // Drops the first n bytes written, keeping the rest at the front. The
    // encoder must have been flushed and is initialised again afterwards.
    void dropFront(size_t n);

  private:
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;  // handed out minus taken back
    size_t last_ = 0;  // length of the stretch last handed out
};

}  // namespace tools
}  // namespace zanthic
