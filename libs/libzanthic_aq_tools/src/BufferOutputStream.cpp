/*
 * Lends the encoder the buffer's unused tail and takes back what it did not fill.
 */
#include "BufferOutputStream.h"

#include <algorithm>
#include <cstring>

#include "avro/Exception.hh"

namespace zanthic {
namespace tools {

bool BufferOutputStream::next(uint8_t** data, size_t* len) {
    // Grows by doubling, so a block costs a few reallocations at most.
    if (used_ == buffer_.size()) buffer_.resize(std::max<size_t>(4096, buffer_.size() * 2));
    *data = buffer_.data() + used_;
    *len = buffer_.size() - used_;
    // The whole tail counts as used until backup: 4096 bytes lent and 100 filled means
    // backup(3996), which leaves used_ at 100.
    last_ = *len;
    used_ = buffer_.size();
    return true;
}

void BufferOutputStream::backup(size_t len) {
    if (len > last_) throw avro::Exception("backup beyond the stretch last handed out");
    used_ -= len;
    last_ -= len;
}

void BufferOutputStream::dropFront(size_t n) {
    n = std::min(n, used_);
    if (n != 0 && n != used_) std::memmove(buffer_.data(), buffer_.data() + n, used_ - n);
    used_ -= n;
    // Bytes lent earlier have moved, so they can no longer be given back.
    last_ = 0;
}

}  // namespace tools
}  // namespace zanthic
