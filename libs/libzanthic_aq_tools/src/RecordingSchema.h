#pragma once
// The Avro schema of a recording (one record per message) and the Avro C
// objects made from it, shared by the writer and the reader.
#include <avro.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zanthic {
namespace tools {

// The schema as JSON text; any Avro implementation reads the files with it.
const char* recordingSchemaJson();

// An Avro C schema, its generic value class and one value of it, released together.
class AvroValueHolder {
  public:
    // Throws RecordingError (naming what) when the schema is not a recording's.
    AvroValueHolder(avro_schema_t schema, const std::string& what);
    ~AvroValueHolder();
    AvroValueHolder(const AvroValueHolder&) = delete;
    AvroValueHolder& operator=(const AvroValueHolder&) = delete;

    avro_value_t& value() { return value_; }
    avro_value_t field(const char* name);

  private:
    avro_value_iface_t* iface_ = nullptr;
    avro_value_t value_{};
};

// One field of a recording's records in the file's order: its Avro type, the
// member of RecordedMessage it fills (its index in the schema above; -1 for a
// field of no use here), and the size of a fixed.
struct RecordField {
    avro_type_t type;
    int member;
    int64_t fixedSize;
};
// The fields of a file whose writer schema is schema; throws RecordingError
// (naming what) unless every field of a recording is there with its type and
// every other field can be skipped.
std::vector<RecordField> recordingFields(avro_schema_t schema, const std::string& what);

// The recording's schema parsed by Avro C; the caller releases it with avro_schema_decref.
avro_schema_t parseRecordingSchema();

}  // namespace tools
}  // namespace zanthic
