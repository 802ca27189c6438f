#pragma once
// The token every request must carry when display_web listens beyond
// loopback: in the header "Authorization: Bearer TOKEN", or as ?token=TOKEN
// (an <img> tag cannot set headers, so the page passes it so on its own
// stream and status URLs). The token is a secret: it is never printed, and
// it is compared in a time that does not depend on where it differs.
#include <string>

namespace zanthic {
namespace web {

class AccessToken {
  public:
    // No token: every request is let in (loopback only).
    AccessToken() = default;
    explicit AccessToken(std::string token) : token_(std::move(token)) {}

    bool required() const { return !token_.empty(); }
    // Whether a request with these Authorization header and token parameter
    // values (empty when absent) may be served.
    bool admits(const std::string& authorization, const std::string& tokenParameter) const;

  private:
    std::string token_;
};

struct LoadedToken {
    bool ok = false;
    AccessToken token;
    std::string problem;  // names the file, never the token
};

// The token file's whole content, whitespace around it trimmed; it must be
// its owner's alone (chmod 600), as the broker's options file must.
LoadedToken loadAccessToken(const std::string& path);

}  // namespace web
}  // namespace zanthic
