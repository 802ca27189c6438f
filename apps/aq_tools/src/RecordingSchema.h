#pragma once
// The Avro schema of a recording (one record per message) and the Avro C
// objects made from it, shared by the writer and the reader.
#include <avro.h>

#include <string>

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

// The recording's schema parsed by Avro C; the caller releases it with avro_schema_decref.
avro_schema_t parseRecordingSchema();

}  // namespace tools
}  // namespace zanthic
