#include "zanthic/AvroQpidOutputStream.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "avro/Exception.hh"
#include "zanthic/common/heapReuse.h"

namespace {

// Chunks that this thread's streams have freed, handed to its next stream.
// A service packs message after message of about one size on one thread;
// reusing the chunks spares the heap a release and a fresh request (and the
// kernel a page fault per chunk) every time. Bounded, and one size at a time.
class ChunkPool {
  public:
    ~ChunkPool() { clear(); }

    unsigned char* take(uint32_t size) {
        if (size != size_ || free_.empty()) return new unsigned char[size];
        unsigned char* chunk = free_.back();
        free_.pop_back();
        return chunk;
    }

    void giveBack(unsigned char* chunk, uint32_t size) noexcept {
        if (size != size_) {
            clear();
            size_ = size;
        }
        if ((free_.size() + 1) * static_cast<size_t>(size) > kMaxPooledBytes) {
            delete[] chunk;
            return;
        }
        try {
            free_.push_back(chunk);
        } catch (...) {
            delete[] chunk;
        }
    }

  private:
    static constexpr size_t kMaxPooledBytes = size_t{4} << 20;

    void clear() noexcept {
        for (unsigned char* chunk : free_) delete[] chunk;
        free_.clear();
    }

    uint32_t size_ = 0;
    std::vector<unsigned char*> free_;
};

thread_local ChunkPool chunkPool;

}  // namespace

AvroQpidOutputStream::AvroQpidOutputStream(unsigned int size) : chunkSize(size) {
    // A packed body is freed before the next is made (the sender has copied
    // it); without this the heap would hand its pages back to the kernel.
    zanthic::common::keepFreedHeapForReuse();
    // A zero-byte chunk would make every next() hand out nothing, forever.
    if (chunkSize == 0) throw std::invalid_argument("AvroQpidOutputStream: chunk size 0");
}

AvroQpidOutputStream::~AvroQpidOutputStream() {
    // Last chunk first, so that the next stream takes them in address order again.
    for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk)
        chunkPool.giveBack(*chunk, chunkSize);
}

bool AvroQpidOutputStream::next(uint8_t** data, size_t* len) {
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    if (written == kMax)
        throw avro::Exception("encoding exceeds 4294967295 bytes, the most a message body holds");
    if (available == 0) {
        unsigned char* chunk = chunkPool.take(chunkSize);
        try {
            chunks.push_back(chunk);
        } catch (...) {
            chunkPool.giveBack(chunk, chunkSize);
            throw;
        }
        available = chunkSize;
    }
    // The last stretch before 4 GiB is cut short rather than let written wrap.
    const uint32_t n = std::min(available, kMax - written);
    *data = chunks.back() + (chunkSize - available);
    *len = n;
    written += n;
    available -= n;
    return true;
}

void AvroQpidOutputStream::backup(size_t len) {
    if (chunks.empty() || len > chunkSize - available)
        throw avro::Exception("backup of more bytes than the last chunk handed out");
    available += static_cast<uint32_t>(len);
    written -= static_cast<uint32_t>(len);
}

uint64_t AvroQpidOutputStream::byteCount() const {
    return written;
}

void AvroQpidOutputStream::flush() {}

std::unique_ptr<AvroQpidOutputStream> avroqpidOutputStream(unsigned int chunkSize) {
    return std::make_unique<AvroQpidOutputStream>(chunkSize);
}
