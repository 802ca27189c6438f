// The owning descriptor closes what it holds exactly once, and a move leaves
// the old owner with nothing to close.
#include "zanthic/app/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace zanthic {
namespace app {
namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, closesOnceWhereverItWasHandedOn) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int readEnd = ends[0];
    {
        UniqueFd first(readEnd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), readEnd);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(readEnd));
        first.reset();  // holds nothing: closes nothing
        EXPECT_TRUE(isOpen(readEnd));
    }
    EXPECT_FALSE(isOpen(readEnd)) << "closed when its last owner went";
    {
        UniqueFd writeEnd(ends[1]);
        const int released = writeEnd.release();
        EXPECT_FALSE(writeEnd);
        EXPECT_TRUE(isOpen(released)) << "given up, not closed";
        writeEnd.reset(released);
        writeEnd.reset();
        EXPECT_FALSE(isOpen(released));
    }
}

}  // namespace
}  // namespace app
}  // namespace zanthic
