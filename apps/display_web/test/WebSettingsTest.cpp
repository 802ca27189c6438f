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
    const Case cases[] = {{1, true},   {32, true},   {256, true},  {0, false},
                          {-1, false}, {257, false}, {2000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxViewers);
        WebSettings settings;
        settings.maxViewers = c.maxViewers;
        const std::string problem = settings.problem();
        if (c.ok) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(problem, "--max-viewers must be from 1 to 256 (each viewer holds a thread)");
        }
    }
}

}  // namespace
}  // namespace web
}  // namespace zanthic
