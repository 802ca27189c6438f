/*
 * Lends the decoder stretches of a buffer that is refilled from the file once used up, while
 * counting what is left of the fixed size.
 */
#include "FileInputStream.h"

#include <algorithm>

#include "avro/Exception.hh"

namespace zanthic {
namespace tools {

FileInputStream::FileInputStream(FILE* file, uint64_t size, size_t bufferBytes)
    : file_(file), size_(size), unread_(size), buffer_(std::max<size_t>(bufferBytes, 1)) {}

FileInputStream::~FileInputStream() {
    std::fclose(file_);
}

bool FileInputStream::next(const uint8_t** data, size_t* len) {
    if (pos_ == filled_) {
        if (unread_ == 0) return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(unread_, buffer_.size()));
        const size_t got = std::fread(buffer_.data(), 1, want, file_);
        // A file shorter than it was (cut meanwhile, or a read error) ends here.
        if (got == want) {
            unread_ -= got;
        } else {
            // Takes the missing bytes off the size: with size_ 100, unread_ 40 and 10 read, size_
            // becomes 70, so left() is 10 and byteCount() stays 60.
            size_ -= unread_ - got;
            unread_ = 0;
        }
        pos_ = 0;
        filled_ = got;
        if (got == 0) return false;
    }
    *data = buffer_.data() + pos_;
    *len = filled_ - pos_;
    last_ = *len;
    pos_ = filled_;
    return true;
}

void FileInputStream::backup(size_t len) {
    if (len > last_) throw avro::Exception("backup beyond the stretch last handed out");
    pos_ -= len;
    last_ -= len;
}

void FileInputStream::skip(size_t len) {
    last_ = 0;
    while (len != 0) {
        const uint8_t* data = nullptr;
        size_t n = 0;
        if (!next(&data, &n)) return;
        // The surplus of the last stretch goes back: 30 to skip of 100 lent returns 70.
        const size_t k = std::min(len, n);
        backup(n - k);
        len -= k;
    }
    // After a skip nothing can be backed up.
    last_ = 0;
}

}  // namespace tools
}  // namespace zanthic
