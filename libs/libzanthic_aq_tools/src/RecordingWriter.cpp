#include "zanthic/tools/RecordingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "RecordingSchema.h"
#include "zanthic/tools/RecordingError.h"

namespace zanthic {
namespace tools {

namespace {
void setString(avro_value_t field, const std::string& text) {
    avro_value_set_string_len(&field, text.c_str(), text.size() + 1);
}
}  // namespace

RecordingWriter::RecordingWriter(const std::string& path, bool overwrite, size_t blockBytes,
                                 mode_t mode)
    : path_(path), blockBytes_(blockBytes) {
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
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        throw RecordingError("cannot write " + path + ": " + std::strerror(errno));
    }
    schema_ = parseRecordingSchema();
    if (avro_file_writer_create_with_codec_fp(file, path.c_str(), 1, schema_, &writer_, "deflate",
                                              blockBytes) != 0) {
        std::fclose(file);
        avro_schema_decref(schema_);
        throw RecordingError("cannot start the recording " + path + ": " + avro_strerror());
    }
    file_ = file;
    record_.reset(new AvroValueHolder(schema_, path));
}

RecordingWriter::~RecordingWriter() {
    try {
        close();
    } catch (const RecordingError&) {
        // Nothing to tell from a destructor; close() reports it when called.
    }
    record_.reset();
    avro_schema_decref(schema_);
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
    if (!writer_) throw RecordingError(path_ + " is closed");
    if (!fits(m))
        throw RecordingError("a message of " + std::to_string(m.body.size()) +
                             " bytes does not fit into a block of " + path_);
    AvroValueHolder& r = *record_;
    setString(r.field("address"), m.address);
    avro_value_t arrival = r.field("arrivalTime");
    avro_value_set_long(&arrival, m.arrivalTime);
    setString(r.field("messageId"), m.messageId);
    setString(r.field("correlationId"), m.correlationId);
    avro_value_t creation = r.field("creationTime");
    avro_value_set_long(&creation, m.creationTime);
    setString(r.field("contentType"), m.contentType);
    avro_value_t body = r.field("body");
    // Avro C takes a non-const pointer but copies the bytes.
    avro_value_set_bytes(&body, const_cast<char*>(m.body.data()), m.body.size());
    check(avro_file_writer_append_value(writer_, &r.value()), "cannot write to");
    ++appended_;
    appendedBytes_ += encodedSize(m);
}

void RecordingWriter::flush() {
    if (!writer_) return;
    errno = 0;
    const int status = avro_file_writer_flush(writer_);
    // Avro C writes through stdio and does not always look at what the system said.
    const bool failed = status != 0 || std::fflush(file_) != 0 || std::ferror(file_);
    if (failed) {
        const std::string why = errno    ? std::strerror(errno)
                                : status ? avro_strerror()
                                         : "write failed";
        closeQuietly();  // a file that refused a write is not written to again
        throw RecordingError("cannot write to " + path_ + ": " + why);
    }
    written_ = appended_;
    writtenBytes_ = appendedBytes_;
}

void RecordingWriter::close() {
    if (!writer_) return;
    flush();
    avro_file_writer_t writer = writer_;
    writer_ = nullptr;
    if (avro_file_writer_close(writer) != 0)
        throw RecordingError(std::string("cannot close ") + path_ + ": " + avro_strerror());
}

void RecordingWriter::closeQuietly() {
    avro_file_writer_t writer = writer_;
    writer_ = nullptr;
    // What Avro C still holds cannot be written either; stdio drops it with the file.
    std::clearerr(file_);
    avro_file_writer_close(writer);
}

void RecordingWriter::check(int status, const char* what) {
    if (status != 0) throw RecordingError(std::string(what) + " " + path_ + ": " + avro_strerror());
}

}  // namespace tools
}  // namespace zanthic
