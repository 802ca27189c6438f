/*
 * Compresses each buffer into a complete raw deflate stream of its own, reusing one zlib state.
 */
#include "BlockDeflater.h"

#include <new>

namespace zanthic {
namespace tools {

BlockDeflater::BlockDeflater() {
    if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
}

BlockDeflater::~BlockDeflater() {
    deflateEnd(&z_);
}

bool BlockDeflater::deflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    // Room of deflateBound's size lets a single Z_FINISH call end the stream without a loop.
    out.resize(deflateBound(&z_, static_cast<uLong>(size)));
    z_.next_in = const_cast<Bytef*>(data);  // zlib does not write to its input
    z_.avail_in = static_cast<uInt>(size);
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    const int status = ::deflate(&z_, Z_FINISH);
    // Read before deflateReset, which zeroes total_out.
    out.resize(static_cast<size_t>(z_.total_out));
    return deflateReset(&z_) == Z_OK && status == Z_STREAM_END;
}

}  // namespace tools
}  // namespace zanthic
