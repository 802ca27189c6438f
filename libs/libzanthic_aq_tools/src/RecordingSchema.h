#pragma once
// The Avro schema of a recording (one record per message): the text the
// writer puts into a file, and the check of a file's schema by the reader.
#include <avro.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zanthic {
namespace tools {

// The schema as JSON text, as a file holds it; any Avro implementation reads the files with it.
const char* recordingSchemaJson();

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

}  // namespace tools
}  // namespace zanthic
