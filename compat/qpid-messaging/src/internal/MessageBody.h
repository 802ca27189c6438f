#pragma once
// A proton::message body as one block of bytes, read and written through
// Proton's C codec: proton::get<proton::binary> converts a body into a new
// vector byte by byte (about 0.7 ms for a frame), and assigning a
// proton::binary needs a copy of the body of its own first.
//
// Proton C++'s codec classes wrap the pn_data_t of a value and hand it to
// classes derived from them; the two below do no more than that.
#include <proton/codec.h>
#include <proton/codec/decoder.hpp>
#include <proton/codec/encoder.hpp>
#include <proton/message.hpp>
#include <proton/value.hpp>

#include <cstddef>
#include <new>
#include <string>

namespace qpid {
namespace messaging {
namespace internal {

class BodyWriter : public proton::codec::encoder {
  public:
    explicit BodyWriter(proton::value& body) : encoder(body) {}  // clears the body
    pn_data_t* data() const { return pn_object(); }
};

class BodyReader : public proton::codec::decoder {
  public:
    explicit BodyReader(const proton::value& body) : decoder(body) {}  // rewinds it
    pn_data_t* data() const { return pn_object(); }
};

// Replaces the body with one binary value (a data section when the message
// is inferred), copied once into the message's own buffer, which a message
// that is filled again keeps.
inline void setBinaryBody(proton::message& message, const char* bytes, size_t size) {
    BodyWriter writer(message.body());
    pn_data_t* data = writer.data();
    pn_data_clear(data);
    if (pn_data_put_binary(data, pn_bytes(size, bytes)) != 0) throw std::bad_alloc();
}

// Copies a binary or string body into out as one block, reusing out's
// storage; out is left empty for a body of any other kind, or none.
// Returns whether the body was binary (a data section, or an amqp-value
// holding binary); a string's text is copied too, but it is no binary body.
inline bool copyBody(const proton::message& message, std::string& out) {
    out.clear();
    BodyReader reader(message.body());
    pn_data_t* data = reader.data();
    if (!data) return false;
    pn_data_rewind(data);
    if (!pn_data_next(data)) return false;
    pn_bytes_t bytes{0, nullptr};
    bool binary = false;
    switch (pn_data_type(data)) {
        case PN_BINARY:
            bytes = pn_data_get_binary(data);
            binary = true;
            break;
        case PN_STRING:
            bytes = pn_data_get_string(data);
            break;
        default:
            return false;
    }
    if (bytes.size > 0) out.assign(bytes.start, bytes.size);
    return binary;
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
