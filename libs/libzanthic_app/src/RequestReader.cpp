/*
 * Gathers a connection's bytes in its input until the head is whole, has it judged, and then reads
 * on until the announced body is there. The state between calls lives in the connection:
 * requestBytes is 0 until the head is accepted, and is the whole request's size from then on.
 */
#include "RequestReader.h"

#include <algorithm>

#include "PeerIo.h"
#include "RequestHead.h"

namespace zanthic {
namespace app {
namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr char kEndOfHead[] = "\r\n\r\n";
constexpr size_t kEndOfHeadBytes = 4;

}  // namespace

bool RequestReader::unjudged(const HttpConnection& c) {
    return c.requestBytes == 0 && c.input.find(kEndOfHead) != std::string::npos;
}

bool RequestReader::read(HttpConnection& c) const {
    size_t end = c.input.find(kEndOfHead);
    // Then the body, if the head announced one that is taken.
    for (;;) {
        size_t room;
        // Room for one byte over the limit lets an oversized head show itself: with a limit of
        // 8192 and 8000 bytes held, room is 193. It is never 0 here.
        if (end == std::string::npos && c.input.size() <= limits_.maxHeaderBytes)
            room = limits_.maxHeaderBytes + 1 - c.input.size();
        else if (c.requestBytes > c.input.size())
            room = c.requestBytes - c.input.size();
        else
            break;
        char chunk[kReadChunk];
        const ssize_t n = receiveNow(c.fd.get(), chunk, std::min(room, sizeof chunk));
        if (n < 0) {
            closeWith(c);
            return false;
        }
        if (n == 0) break;
        if (c.idle) {
            // The next request has begun: its head has the header time-out.
            c.idle = false;
            c.deadline = HttpConnection::Clock::now() + limits_.headerTimeout;
        }
        // Steps back three bytes because the end mark may be split between two reads.
        const size_t searchFrom = c.input.size() < 3 ? 0 : c.input.size() - 3;
        c.input.append(chunk, static_cast<size_t>(n));
        if (end == std::string::npos) end = c.input.find(kEndOfHead, searchFrom);
        if (end != std::string::npos && c.requestBytes == 0 && !judge(c, end)) return false;
    }
    const bool tooLarge = end == std::string::npos
                              ? c.input.size() > limits_.maxHeaderBytes
                              : end + kEndOfHeadBytes > limits_.maxHeaderBytes;
    if (tooLarge) {
        closeWith(c, kHeadTooLarge);
        return false;
    }
    // A head that was already whole in the input when this call began skips the loop's judging and
    // is judged here.
    if (end != std::string::npos && c.requestBytes == 0 && !judge(c, end)) return false;
    return true;
}

bool RequestReader::judge(HttpConnection& c, size_t endOfHead) const {
    const size_t headBytes = endOfHead + kEndOfHeadBytes;
    if (headBytes > limits_.maxHeaderBytes) {
        closeWith(c, kHeadTooLarge);
        return false;
    }
    size_t bodyBytes = 0;
    const std::string refusal =
        bodyRefusal(c.input.substr(0, headBytes), bodyMethods_, limits_.maxBodyBytes, &bodyBytes);
    if (!refusal.empty()) {
        closeWith(c, refusal);
        return false;
    }
    // A head of 200 bytes with a body of 50 gives 250, the input size at which the loop stops
    // reading.
    c.requestBytes = headBytes + bodyBytes;
    return true;
}

}  // namespace app
}  // namespace zanthic
