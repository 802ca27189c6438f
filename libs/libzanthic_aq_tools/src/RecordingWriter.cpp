#include "zanthic/tools/RecordingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "BlockDeflater.h"
#include "BufferOutputStream.h"
#include "RecordingSchema.h"
#include "zanthic/tools/RecordingError.h"

namespace zanthic {
namespace tools {

namespace {
constexpr size_t kSyncSize = 16;

const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// A marker no block's bytes are likely to hold, different for every file.
std::vector<uint8_t> randomSync() {
    std::random_device random;
    std::vector<uint8_t> sync(kSyncSize);
    for (uint8_t& byte : sync) byte = static_cast<uint8_t>(random());
    return sync;
}

// The header: magic, the metadata (codec, schema) as a map of bytes, the sync marker.
void encodeHeader(avro::Encoder& e, const std::vector<uint8_t>& sync) {
    const std::string schema = recordingSchemaJson();
    e.encodeFixed(bytesOf("Obj\x01"), 4);
    e.encodeLong(2);
    e.encodeString("avro.codec");
    e.encodeBytes(bytesOf("deflate"), 7);
    e.encodeString("avro.schema");
    e.encodeBytes(bytesOf(schema), schema.size());
    e.encodeLong(0);
    e.encodeFixed(sync.data(), sync.size());
}

// One record, its fields in the schema's order.
void encodeRecord(avro::Encoder& e, const RecordedMessage& m) {
    e.encodeString(m.address);
    e.encodeLong(m.arrivalTime);
    e.encodeString(m.messageId);
    e.encodeString(m.correlationId);
    e.encodeLong(m.creationTime);
    e.encodeString(m.contentType);
    e.encodeBytes(bytesOf(m.body), m.body.size());
}
}  // namespace

RecordingWriter::RecordingWriter(const std::string& path, bool overwrite, size_t blockBytes,
                                 mode_t mode)
    : path_(path),
      blockBytes_(blockBytes),
      sync_(randomSync()),
      block_(new BufferOutputStream),
      out_(new BufferOutputStream),
      deflater_(new BlockDeflater) {
    // O_EXCL: a recording that exists is never overwritten by accident, not even by a race.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        if (errno == EEXIST) throw RecordingExists(path + " exists already");
        throw RecordingError("cannot create " + path + ": " + std::strerror(errno));
    }
    // The umask may have taken bits away, an overwritten file keeps its own:
    // the mode is set on the file itself. A device (/dev/null) keeps its own.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != mode &&
        ::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        throw RecordingError("cannot set the mode of " + path + ": " + std::strerror(error));
    }
    fd_ = fd;
    blockEncoder_->init(*block_);
    outEncoder_->init(*out_);
    // The header goes to the file with the first block, or at close.
    encodeHeader(*outEncoder_, sync_);
    outEncoder_->flush();
}

RecordingWriter::~RecordingWriter() {
    try {
        close();
    } catch (const RecordingError&) {
        // Nothing to tell from a destructor; close() reports it when called.
    }
}

size_t RecordingWriter::encodedSize(const RecordedMessage& m) {
    // Each string and the body carry a length of at most 10 bytes, each long as much.
    return m.address.size() + m.messageId.size() + m.correlationId.size() + m.contentType.size() +
           m.body.size() + 7 * 10;
}

bool RecordingWriter::fits(const RecordedMessage& message) const {
    return encodedSize(message) + kBlockSlack <= blockBytes_;
}

void RecordingWriter::append(const RecordedMessage& m) {
    if (fd_ < 0) throw RecordingError(path_ + " is closed");
    if (!fits(m))
        throw RecordingError("a message of " + std::to_string(m.body.size()) +
                             " bytes does not fit into a block of " + path_);
    const size_t before = block_->byteCount();
    encodeRecord(*blockEncoder_, m);
    blockEncoder_->flush();
    if (block_->byteCount() > blockBytes_ && blockCount_ > 0) {
        // The block is full without this record: it goes to the file, the record starts the next.
        endBlock(before);
        writeOut();
    }
    ++blockCount_;
    ++appended_;
    appendedBytes_ += encodedSize(m);
}

// Moves the block's first size bytes, its blockCount_ records (a record that
// did not fit may follow them), to out_: count, compressed size, compressed
// records, sync marker.
void RecordingWriter::endBlock(size_t size) {
    const int64_t count = blockCount_;
    if (!deflater_->deflate(block_->data(), size, deflated_))
        throw RecordingError("cannot compress a block of " + path_);
    outEncoder_->encodeLong(count);
    outEncoder_->encodeLong(static_cast<int64_t>(deflated_.size()));
    outEncoder_->encodeFixed(deflated_.data(), deflated_.size());
    outEncoder_->encodeFixed(sync_.data(), sync_.size());
    outEncoder_->flush();
    block_->dropFront(size);
    blockEncoder_->init(*block_);
    blockCount_ = 0;
}

// Writes out_ to the file. A refusal is kept for flush to raise: from then on
// nothing more is written, as a file that refused a write is not written to again.
void RecordingWriter::writeOut() {
    const uint8_t* at = out_->data();
    size_t left = out_->byteCount();
    while (writeFailure_.empty() && left != 0) {
        const ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeFailure_ = n < 0 ? std::strerror(errno) : "write failed";
            break;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    out_->dropFront(out_->byteCount());
    outEncoder_->init(*out_);
}

void RecordingWriter::flush() {
    if (fd_ < 0) return;
    if (blockCount_ > 0) endBlock(block_->byteCount());
    writeOut();
    if (!writeFailure_.empty()) {
        closeQuietly();
        throw RecordingError("cannot write to " + path_ + ": " + writeFailure_);
    }
    written_ = appended_;
    writtenBytes_ = appendedBytes_;
}

void RecordingWriter::close() {
    if (fd_ < 0) return;
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw RecordingError("cannot close " + path_ + ": " + std::strerror(errno));
}

void RecordingWriter::closeQuietly() {
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tools
}  // namespace zanthic
