/*
 * Turns a request's head into either a ready refusal or the number of body bytes to read after it.
 * bodyRefusal is the way in: it has bodyAnnounced scan the header lines, then weighs the result
 * against the methods that take bodies and the size limit. The fixed refusals are built once at
 * start-up; the 405 is built per request, since its Allow line depends on the methods passed in.
 * Nothing is sent or closed here.
 */
#include "RequestHead.h"

#include <cctype>

namespace zanthic {
namespace app {
namespace {

// A whole response that closes the connection.
std::string closingResponse(const std::string& status, const std::string& text,
                            const std::string& headers = std::string()) {
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

const std::string kNoBodyHere =
    closingResponse("413 Payload Too Large", "413: this request takes no body\n");
const std::string kBodyTooLarge =
    closingResponse("413 Payload Too Large", "413: the request's body is too large\n");
const std::string kLengthRequired =
    closingResponse("411 Length Required", "411: a body needs a Content-Length\n");
const std::string kBadLength =
    closingResponse("400 Bad Request", "400: the request's Content-Length is not a length\n");

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What a head says of its body: whether it has a Transfer-Encoding, and its
// Content-Length (-1 without one, -2 when it is not one decimal length).
struct BodyAnnounced {
    bool transferEncoding = false;
    long long contentLength = -1;
};

// The scan starts at the first CRLF, so the request line is never taken for a header. Names are
// compared trimmed and in lower case.
BodyAnnounced bodyAnnounced(const std::string& head) {
    BodyAnnounced body;
    size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
        const size_t start = line + 2;
        const size_t end = head.find("\r\n", start);
        // An empty line ends the head, so nothing behind it is read as a header.
        if (end == std::string::npos || end == start) break;
        const size_t colon = head.find(':', start);
        line = end;
        // The search for the colon runs past the line's end, so a colon found in a later line does
        // not count for this one.
        if (colon == std::string::npos || colon > end) continue;
        const std::string name = lowered(trimmed(head.substr(start, colon - start)));
        const std::string value = trimmed(head.substr(colon + 1, end - colon - 1));
        if (name == "transfer-encoding") body.transferEncoding = true;
        if (name != "content-length") continue;
        // Eighteen digits always fit a long long, so stoll cannot overflow; a sign or a list such
        // as "5, 5" fails the digit test.
        const bool digits = !value.empty() && value.size() <= 18 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        const long long length = digits ? std::stoll(value) : -2;
        // Repeated headers must agree: 5 and 5 stay 5, while 5 and 7 give -2.
        body.contentLength =
            length < 0 || (body.contentLength != -1 && body.contentLength != length) ? -2 : length;
        // Stops here so that a later line cannot replace the -2.
        if (body.contentLength == -2) break;
    }
    return body;
}

}  // namespace

const std::string kHeadTooLarge = closingResponse("431 Request Header Fields Too Large",
                                                  "431: the request's head is too large\n");
const std::string kHeadTimedOut =
    closingResponse("408 Request Timeout", "408: the request's head came too slowly\n");

std::string bodyRefusal(const std::string& head, const std::set<std::string>& bodyMethods,
                        size_t maxBodyBytes, size_t* bodyBytes) {
    *bodyBytes = 0;
    const BodyAnnounced body = bodyAnnounced(head);
    if (body.contentLength == -2) return kBadLength;
    // No length (-1) and a length of 0 both mean no body, which any method may have.
    if (!body.transferEncoding && body.contentLength <= 0) return std::string();
    const std::string method = head.substr(0, head.find(' '));
    if (bodyMethods.count(method) == 0) {
        if (method == "GET" || method == "HEAD") return kNoBodyHere;
        std::string allowed = "GET, HEAD";
        for (const std::string& m : bodyMethods) allowed += ", " + m;
        return closingResponse("405 Method Not Allowed", "405: this method takes no body here\n",
                               "Allow: " + allowed + "\r\n");
    }
    // Refused even beside a valid Content-Length.
    if (body.transferEncoding) return kLengthRequired;
    // The length is above 0 here, so the cast keeps its value; a body of exactly maxBodyBytes
    // passes.
    if (static_cast<unsigned long long>(body.contentLength) > maxBodyBytes) return kBodyTooLarge;
    *bodyBytes = static_cast<size_t>(body.contentLength);
    return std::string();
}

}  // namespace app
}  // namespace zanthic
