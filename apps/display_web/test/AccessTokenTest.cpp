/*
 * Checks which requests an AccessToken admits and which token files loadAccessToken accepts. The
 * first two tests use tokens built in memory. The others go through the TokenFile fixture, which
 * writes a real file with a chosen text and mode and removes it after each test.
 */
#include "AccessToken.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace zanthic {
namespace web {
namespace {

// One request as admits() sees it, an empty string standing for a header or parameter that is
// absent, and the expected verdict.
struct AdmitCase {
    const char* name;
    const char* authorization;
    const char* parameter;
    bool admitted;
};

// Either place is enough, so a good parameter makes up for a bad header. The scheme matches in any
// letter case, while the token must match in full: a prefix, an extra character or one changed
// letter is refused.
TEST(AccessToken, admitsOnlyTheExactTokenInHeaderOrParameter) {
    const AccessToken token("s3cret-token");
    const AdmitCase cases[] = {
        {"bearerHeader", "Bearer s3cret-token", "", true},
        {"parameter", "", "s3cret-token", true},
        {"goodParameterBadHeader", "Bearer nope", "s3cret-token", true},
        {"nothing", "", "", false},
        {"wrongToken", "Bearer s3cret-tokem", "", false},
        {"prefixOfToken", "Bearer s3cret", "", false},
        {"tokenWithMore", "", "s3cret-token2", false},
        {"notBearer", "Basic s3cret-token", "", false},
        {"bearerWithoutSpace", "Bearers3cret-token", "", false},
        {"lowercaseScheme", "bearer s3cret-token", "", true},
        {"uppercaseScheme", "BEARER s3cret-token", "", true},
        {"lowercaseSchemeWrongToken", "bearer s3cret-tokem", "", false},
        {"schemeAlone", "bearer", "", false},
    };
    for (const AdmitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(token.admits(c.authorization, c.parameter), c.admitted);
    }
}

TEST(AccessToken, noTokenAdmitsEveryRequest) {
    const AccessToken none;
    EXPECT_FALSE(none.required());
    EXPECT_TRUE(none.admits("", ""));
}

class TokenFile : public ::testing::Test {
  protected:
    std::string write(const std::string& text, mode_t mode) {
        // The stream is a temporary, so the text is flushed and the file closed before chmod runs.
        // The explicit chmod makes the mode independent of the umask.
        std::ofstream(path_) << text;
        chmod(path_.c_str(), mode);
        return path_;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_ = ::testing::TempDir() + "display_web_token_" +
                        std::to_string(::testing::UnitTest::GetInstance()->random_seed());
};

TEST_F(TokenFile, ownerOnlyFileGivesTheTrimmedToken) {
    const LoadedToken loaded = loadAccessToken(write("  abc123\n", 0600));
    ASSERT_TRUE(loaded.ok) << loaded.problem;
    EXPECT_TRUE(loaded.token.admits("Bearer abc123", ""));
}

TEST_F(TokenFile, unusableFilesAreRefusedWithoutShowingTheToken) {
    struct Case {
        const char* name;
        const char* text;
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {"readableByOthers", "abc123", 0644, "chmod 600"},
        {"writableByGroup", "abc123", 0620, "chmod 600"},
        {"empty", " \n", 0600, "is empty"},
    };
    // Each case overwrites the same file; all the modes leave the owner write permission, so the
    // next case can open it again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedToken loaded = loadAccessToken(write(c.text, c.mode));
        EXPECT_FALSE(loaded.ok);
        EXPECT_NE(loaded.problem.find("token file"), std::string::npos) << loaded.problem;
        EXPECT_NE(loaded.problem.find(c.says), std::string::npos) << loaded.problem;
        // main prints the problem, so the file's content must not appear in it.
        EXPECT_EQ(loaded.problem.find("abc123"), std::string::npos) << loaded.problem;
    }
    const LoadedToken missing = loadAccessToken(path_ + ".missing");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.problem.find("cannot read the token file"), std::string::npos);
}

}  // namespace
}  // namespace web
}  // namespace zanthic
