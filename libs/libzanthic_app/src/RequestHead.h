#pragma once
// What the server says of a request's head before any handler sees it: the
// answers that refuse one and close its connection, and which bodies are read.
#include <cstddef>
#include <set>
#include <string>

namespace zanthic {
namespace app {

// Whole answers that close the connection.
extern const std::string kHeadTooLarge;  // 431
extern const std::string kHeadTimedOut;  // 408

// Why the request whose head is head may not go on (a whole answer), or empty
// with *bodyBytes set to the body to read. Only the methods of bodyMethods take
// bodies, of at most maxBodyBytes.
std::string bodyRefusal(const std::string& head, const std::set<std::string>& bodyMethods,
                        size_t maxBodyBytes, size_t* bodyBytes);

}  // namespace app
}  // namespace zanthic
