/*
 * Loads the access token from a file and decides whether a request may be served. loadAccessToken
 * passes on the reader's problem, or wraps the text in an AccessToken; admits then checks the
 * header first and the query parameter second, both through sameSecret.
 */
#include "AccessToken.h"

#include <cctype>

#include "zanthic/common/optionsFile.h"

namespace zanthic {
namespace web {
namespace {

// Equal texts, looking at every byte of the longer one whatever differs.
bool sameSecret(const std::string& given, const std::string& secret) {
    // Unequal lengths must count from the start: the loop pads the shorter text with zeros, so
    // "ab" and "ab" plus a zero byte would otherwise compare equal.
    unsigned char differs = given.size() != secret.size();
    const size_t n = std::max(given.size(), secret.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? given[i] : 0;
        const unsigned char b = i < secret.size() ? secret[i] : 0;
        differs |= a ^ b;
    }
    return differs == 0;
}

const std::string kBearer = "Bearer ";

// "Bearer " at the start, the scheme's name in any case (it is case-insensitive).
bool hasBearerScheme(const std::string& authorization) {
    if (authorization.size() < kBearer.size()) return false;
    for (size_t i = 0; i < kBearer.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
            std::tolower(static_cast<unsigned char>(kBearer[i])))
            return false;
    return true;
}

}  // namespace

bool AccessToken::admits(const std::string& authorization,
                         const std::string& tokenParameter) const {
    if (!required()) return true;
    // A wrong or missing header does not refuse the request yet; the parameter may still admit it.
    // The scheme check comes first, so substr starts within the text.
    if (hasBearerScheme(authorization) && sameSecret(authorization.substr(kBearer.size()), token_))
        return true;
    return !tokenParameter.empty() && sameSecret(tokenParameter, token_);
}

LoadedToken loadAccessToken(const std::string& path) {
    LoadedToken loaded;
    common::OptionsFileText file =
        common::readOptionsFile(path, common::OptionsFileAccess::ownerOnly, "token file");
    if (!file.ok) {
        loaded.problem = file.problem;
        return loaded;
    }
    loaded.ok = true;
    loaded.token = AccessToken(std::move(file.text));
    return loaded;
}

}  // namespace web
}  // namespace zanthic
