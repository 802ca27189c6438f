/*
 * Checks that web settings outside their ranges are refused with a message naming the flag, and
 * that accepted HTTP limits arrive in the server's configuration.
 */
#include "WebSettings.h"

#include <string>

#include <gtest/gtest.h>

namespace zanthic {
namespace web {
namespace {

TEST(WebSettings, maxViewersIsBoundedWithAClearError) {
    struct Case {
        int maxViewers;
        bool ok;
    };
    // The cases stand on both sides of each bound: 1 and 0 at the lower end, 256 and 257 at the
    // upper.
    const Case cases[] = {{1, true},   {32, true},   {256, true},  {0, false},
                          {-1, false}, {257, false}, {2000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxViewers);
        WebSettings settings;
        settings.maxViewers = c.maxViewers;
        const std::string problem = settings.problem().message();
        if (c.ok) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(problem, "--max-viewers must be from 1 to 256 (each viewer holds a thread)");
        }
    }
}

TEST(WebSettings, httpLimitFlagsAreCheckedAndReachTheServer) {
    WebSettings settings;
    settings.httpLimits.headerBytes = 512;
    EXPECT_EQ(settings.problem().message(),
              "--http-header-bytes must be from 1024 to 1048576, not 512");
    // The header size goes back into range first, because problem() would otherwise still report
    // the 512 set above.
    settings.httpLimits.headerBytes = 4096;
    settings.httpLimits.waiting = 9;
    ASSERT_FALSE(settings.problem());
    WebServerConfig config;
    const zanthic::app::Problem problem = settings.serverConfig(config);
    ASSERT_FALSE(problem) << problem.message();
    EXPECT_EQ(config.limits.maxHeaderBytes, 4096u);
    // 4096 and 9 are set by this test, so finding them in config shows that both limits were
    // carried over.
    EXPECT_EQ(config.limits.maxWaiting, 9u);
}

}  // namespace
}  // namespace web
}  // namespace zanthic
