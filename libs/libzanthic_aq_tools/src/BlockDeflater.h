#pragma once
// Compresses a recording's blocks: raw deflate (no zlib header), as Avro's
// deflate codec has it, at the best compression and zlib's default memory
// level, one stream reset between blocks.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zanthic {
namespace tools {

class BlockDeflater {
  public:
    BlockDeflater();  // throws std::bad_alloc when zlib cannot start
    ~BlockDeflater();
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // The size bytes at data, compressed into out (replacing it); false when zlib fails.
    bool deflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

  private:
    z_stream z_{};
};

}  // namespace tools
}  // namespace zanthic
