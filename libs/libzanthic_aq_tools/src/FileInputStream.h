#pragma once
// An avro::InputStream over the first bytes of an open file, read through a
// buffer: the decoder reads a recording's container with it. It owns the
// file and hands out no more than the size it was given, so that a file
// still growing reads as it was when opened.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "avro/Stream.hh"

namespace zanthic {
namespace tools {

class FileInputStream final : public avro::InputStream {
  public:
    FileInputStream(FILE* file, uint64_t size, size_t bufferBytes = 64 * 1024);
    ~FileInputStream() override;

    bool next(const uint8_t** data, size_t* len) override;
    void backup(size_t len) override;
    void skip(size_t len) override;
    size_t byteCount() const override { return static_cast<size_t>(size_ - left()); }

    // Bytes not handed out yet (those given back included).
    uint64_t left() const { return unread_ + (filled_ - pos_); }

  private:
    FILE* file_;
    uint64_t size_;
    uint64_t unread_;  // bytes of the file not in the buffer yet
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;     // next byte to hand out
    size_t filled_ = 0;  // bytes the buffer holds
    size_t last_ = 0;    // length of the stretch last handed out
};

}  // namespace tools
}  // namespace zanthic
