/*
 * Puts the pass number before the last colon of an id; empty ids stay empty.
 */
#include "PassIds.h"

std::string idOfPass(const std::string& id, uint64_t pass) {
    if (pass <= 1 || id.empty()) return id;
    const std::string mark = ".pass" + std::to_string(pass);
    const size_t colon = id.rfind(':');
    if (colon == std::string::npos) return id + mark;
    return id.substr(0, colon) + mark + id.substr(colon);
}
