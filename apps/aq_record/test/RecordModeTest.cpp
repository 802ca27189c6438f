// aq_record's --mode: octal permissions, never world-writable.
#include <gtest/gtest.h>

#include "RecordMode.h"

namespace {

TEST(RecordModeTest, takesOctalThatNobodyElseMayWrite) {
    struct Case {
        const char* text;
        mode_t mode;  // 0: refused
        const char* says;
    };
    // Group write is accepted (0660), but the write bit for others is not: 0602 ends in 2, which
    // is that bit. 0400 lacks the owner's write bit. 0680 fails on its 8, and 00600 on its fifth
    // digit.
    const Case cases[] = {
        {"0600", 0600, ""},        {"600", 0600, ""},      {"0640", 0640, ""},
        {"0660", 0660, ""},        {"0644", 0644, ""},
        {"0666", 0, "lets anybody change"}, {"0602", 0, "lets anybody change"},
        {"4600", 0, "setuid"},     {"0400", 0, "owner read and write"},
        {"0060", 0, "owner read and write"},
        {"", 0, "octal"},          {"0680", 0, "octal"},    {"rw", 0, "octal"},
        {"00600", 0, "octal"},     {"-600", 0, "octal"},    {"0x180", 0, "octal"},
    };
    for (const Case& c : cases) {
        // It starts at 0 for each case, so no mode is carried over from the one before. After a
        // refusal its value is not checked.
        mode_t mode = 0;
        const zanthic::common::Problem problem = parseRecordMode(c.text, mode);
        EXPECT_EQ(problem.ok(), c.mode != 0) << c.text;
        if (c.mode) {
            EXPECT_EQ(mode, c.mode) << c.text;
        } else {
            EXPECT_NE(problem.message().find(c.says), std::string::npos) << c.text << ": " << problem.message();
        }
    }
}

}  // namespace
