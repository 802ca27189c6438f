// The child-process helper against real programs (/bin/sh, /bin/cat).
#include "zanthic/testing/ProgramRun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using zanthic::testing::childEnvironment;
using zanthic::testing::ProgramRun;
using zanthic::testing::ProgramStreams;

bool holds(const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
}

bool names(const std::vector<std::string>& env, const std::string& name) {
    // The "=" keeps a longer name with the same beginning from matching.
    return std::any_of(env.begin(), env.end(),
                       [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

// Sets one variable for a test's scope and puts back what the machine had.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const char* value) : name_(std::move(name)) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* before = std::getenv(name_.c_str())) before_ = before;
        setenv(name_.c_str(), value, 1);
    }
    ~ScopedVariable() {
        // A variable that was not set is removed again; putting back an empty text would leave it
        // set.
        if (before_)
            setenv(name_.c_str(), before_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

// The machine's own OPENBLAS_* settings (some set OPENBLAS_CORETYPE) pass
// through untouched; only the thread count is the helper's.
TEST(ChildEnvironment, setsRemovesAndKeepsOneOpenBlasThreadUnlessTold) {
    const ScopedVariable kept("PROGRAM_RUN_TEST_KEPT", "kept");
    const ScopedVariable gone("PROGRAM_RUN_TEST_GONE", "gone");
    // An inherited 8 shows that the helper replaces a value already there and does not just add a
    // missing one.
    const ScopedVariable threads("OPENBLAS_NUM_THREADS", "8");
    const ScopedVariable core("OPENBLAS_CORETYPE", "TestCore");
    const auto plain = childEnvironment();
    EXPECT_TRUE(holds(plain, "PROGRAM_RUN_TEST_KEPT=kept"));
    EXPECT_TRUE(holds(plain, "OPENBLAS_NUM_THREADS=1"));
    EXPECT_FALSE(holds(plain, "OPENBLAS_NUM_THREADS=8"));
    EXPECT_TRUE(holds(plain, "OPENBLAS_CORETYPE=TestCore"));

    // One map covers the cases: remove, add, replace, and a thread count of the caller's own that
    // beats the default 1.
    const auto changed = childEnvironment({{"PROGRAM_RUN_TEST_GONE", std::nullopt},
                                           {"PROGRAM_RUN_TEST_NEW", "new"},
                                           {"PROGRAM_RUN_TEST_KEPT", "other"},
                                           {"OPENBLAS_NUM_THREADS", "2"}});
    EXPECT_FALSE(names(changed, "PROGRAM_RUN_TEST_GONE"));
    EXPECT_TRUE(holds(changed, "PROGRAM_RUN_TEST_NEW=new"));
    EXPECT_TRUE(holds(changed, "PROGRAM_RUN_TEST_KEPT=other"));
    EXPECT_FALSE(holds(changed, "PROGRAM_RUN_TEST_KEPT=kept"));
    EXPECT_TRUE(holds(changed, "OPENBLAS_NUM_THREADS=2"));
    EXPECT_TRUE(holds(changed, "OPENBLAS_CORETYPE=TestCore"));
    // With a name listed twice, the value in force would depend on how the child looks it up, so
    // exactly one entry may remain.
    EXPECT_EQ(std::count_if(changed.begin(), changed.end(),
                            [](const std::string& e) {
                                return e.rfind("OPENBLAS_NUM_THREADS=", 0) == 0;
                            }),
              1);

    EXPECT_FALSE(names(zanthic::testing::environmentWithout({"PROGRAM_RUN_TEST_KEPT"}),
                       "PROGRAM_RUN_TEST_KEPT"));
}

TEST(ProgramRun, inputPipeReachesTheChildAndReadForHandsOutEachPartOnce) {
    // cat repeats its input, so each line comes back through the output file. Waiting for the text
    // with its newline makes sure the whole line has arrived.
    ProgramRun cat("/bin/cat", {}, childEnvironment(),
                   ProgramStreams{/*inputPipe=*/true, /*errorsInOutput=*/true});
    ASSERT_TRUE(cat.started());
    cat.write("one\n");
    EXPECT_EQ(cat.readFor(5000, "one\n"), "one\n");
    cat.write("two\n");
    EXPECT_EQ(cat.readFor(5000, "two\n"), "two\n");
    EXPECT_TRUE(cat.running());
    // cat ends by itself at the end of its input, hence status 0 and not 128 plus a signal.
    cat.closeInput();
    EXPECT_EQ(cat.wait(5000), 0);
    EXPECT_EQ(cat.readFor(5000), "");  // ended: returns at once with nothing new
    // output starts from the beginning each time, whatever readFor has handed out.
    EXPECT_EQ(cat.output(), "one\ntwo\n");
}

TEST(ProgramRun, exitStatusStaysKnownAfterTheFirstWait) {
    ProgramRun sh("/bin/sh", {"-c", "exit 3"});
    // The first wait reaps the child; the second one and running can answer just from the stored
    // status.
    EXPECT_EQ(sh.wait(5000), 3);
    EXPECT_EQ(sh.wait(0), 3);
    EXPECT_FALSE(sh.running());
}

TEST(ProgramRun, errorsGoToTheOutputOnlyWhenAsked) {
    const std::vector<std::string> args = {"-c", "echo out; echo err >&2"};
    ProgramRun both("/bin/sh", args);
    // Waiting for the end first makes sure both lines are in the file before it is compared.
    EXPECT_EQ(both.wait(5000), 0);
    EXPECT_EQ(both.output(), "out\nerr\n");
    ProgramRun outOnly("/bin/sh", args, childEnvironment(),
                       ProgramStreams{/*inputPipe=*/false, /*errorsInOutput=*/false});
    EXPECT_EQ(outOnly.wait(5000), 0);
    EXPECT_EQ(outOnly.output(), "out\n");
}

TEST(ProgramRun, aKilledChildReportsTheSignalAndAMissingProgramDoesNotStart) {
    ProgramRun sleeper("/bin/sleep", {"30"});
    // The sleep of 30 s far outlasts the 100 ms, so -1 means still running; SIGTERM then ends it
    // early.
    EXPECT_EQ(sleeper.wait(100), -1);
    EXPECT_EQ(sleeper.stop(SIGTERM, 5000), 128 + SIGTERM);
    ProgramRun missing("/nonexistent/program", {});
    // Nothing was spawned, so wait returns -1 at once instead of using up the 5 s.
    EXPECT_NE(missing.wait(5000), 0);
}

}  // namespace
