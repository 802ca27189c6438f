#include "zanthic/tools/RecordingReader.h"

#include <cstdio>
#include <cstring>

#include "RecordingSchema.h"
#include "zanthic/tools/RecordingError.h"

namespace zanthic {
namespace tools {

namespace {
std::string getString(avro_value_t field) {
    const char* text = nullptr;
    size_t size = 0;  // with the terminating NUL
    if (avro_value_get_string(&field, &text, &size) != 0 || !text || size == 0) return {};
    return std::string(text, size - 1);
}
int64_t getLong(avro_value_t field) {
    int64_t value = 0;
    avro_value_get_long(&field, &value);
    return value;
}
}  // namespace

namespace {
// Whether the file starts as every Avro object container file does. Avro C
// leaks a little on a file that does not, so it is not asked to open one.
bool startsAsAvroFile(const std::string& path) {
    const char magic[4] = {'O', 'b', 'j', 1};
    char start[4] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return true;  // Avro C says why it cannot open it
    const bool avro = std::fread(start, 1, 4, file) == 4 && std::memcmp(start, magic, 4) == 0;
    std::fclose(file);
    return avro;
}
}  // namespace

RecordingReader::RecordingReader(const std::string& path) : path_(path) {
    if (!startsAsAvroFile(path))
        throw RecordingError(path + " is not an Avro object container file");
    if (avro_file_reader(path.c_str(), &reader_) != 0)
        throw RecordingError("cannot read the recording " + path + ": " + avro_strerror());
    // Avro C hands out a reference of its own to the schema it read.
    schema_ = avro_file_reader_get_writer_schema(reader_);
    try {
        record_.reset(new AvroValueHolder(schema_, path));
    } catch (...) {
        avro_schema_decref(schema_);
        avro_file_reader_close(reader_);
        throw;
    }
}

RecordingReader::~RecordingReader() {
    record_.reset();
    avro_schema_decref(schema_);
    avro_file_reader_close(reader_);
}

bool RecordingReader::next(RecordedMessage& m) {
    if (!problem_.empty()) return false;
    AvroValueHolder& r = *record_;
    const int status = avro_file_reader_read_value(reader_, &r.value());
    if (status == EOF) return false;
    if (status != 0) {
        problem_ = path_ + " ends in a part that does not read (cut while it was written?): " +
                   avro_strerror();
        return false;
    }
    m.address = getString(r.field("address"));
    m.arrivalTime = getLong(r.field("arrivalTime"));
    m.messageId = getString(r.field("messageId"));
    m.correlationId = getString(r.field("correlationId"));
    m.creationTime = getLong(r.field("creationTime"));
    m.contentType = getString(r.field("contentType"));
    avro_value_t body = r.field("body");
    const void* bytes = nullptr;
    size_t size = 0;
    avro_value_get_bytes(&body, &bytes, &size);
    m.body.assign(static_cast<const char*>(bytes), size);
    return true;
}

}  // namespace tools
}  // namespace zanthic
