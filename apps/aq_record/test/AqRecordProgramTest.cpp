// The aq_record program against the test broker: a start that fails leaves
// no file, bare node names, and a file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "RunProgram.h"
#include "zanthic/AQStream.h"
#include "zanthic/testing/BrokerEnv.h"

namespace {

using tooltest::Outcome;

std::string tempPath(const std::string& name) {
    // The process id keeps test programs running at the same time off each other's files. The
    // unlink removes what an earlier process with the same id may have left, so a file found later
    // was made by this run; when there is nothing to remove its failure does not matter.
    std::string path =
        ::testing::TempDir() + "aq_record_" + std::to_string(::getpid()) + "_" + name;
    ::unlink(path.c_str());
    return path;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

TEST(AqRecordProgramTest, aStartThatFailsLeavesNoFile) {
    zanthic::testing::BrokerEnv broker;  // for the connection options
    if (!zanthic::testing::brokerEnv(broker)) return;
    // All cases share this one path and nothing removes it between them, so a file left by one
    // case also fails those after it.
    const std::string path = tempPath("failed.avro");
    struct Case {
        const char* name;
        std::string args;
        int status;
        const char* says;
    };
    // Status 1 stands for a start that failed, 2 for a refused command line. The last two cases
    // pin the order of the checks: without --out the missing file is named before the interval,
    // and with --out the interval is named before the block size and the bare name.
    const Case cases[] = {
        {"no broker there",
         "--broker 127.0.0.1:1 --out '" + path + "' 'q; {create: always, node: {type: queue}}'", 1,
         ""},
        {"a bare name that is not a data topic", "--out '" + path + "' some.Queue", 2,
         "'some.Queue; {create: always, node: {type: topic}}' or 'some.Queue; {create: always, "
         "node: {type: queue}}'"},
        {"a world-writable mode", "--mode 0666 --out '" + path + "' vision.VideoTopic1", 2,
         "--mode 0666 lets anybody change the recording; refused"},
        // Of several problems the first is said, as by every program.
        {"several problems", "--flush-interval 0 --block-bytes 1 --mode 0666 some.Queue", 2,
         "aq_record: --out FILE is required\n"},
        {"several problems with the file given",
         "--out '" + path + "' --flush-interval 0 --block-bytes 1 some.Queue", 2,
         "aq_record: --flush-interval must be positive\n"},
    };
    for (const Case& c : cases) {
        // A program that hangs is ended after 60 seconds with timeout's own status, 124, which
        // matches no case and so fails the test instead of blocking it.
        Outcome run = tooltest::runProgram("aq_record", c.args, "timeout 60");
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ": " << run.output;
        EXPECT_FALSE(exists(path)) << c.name;
    }
}

// Runs aq_record for seconds on args while publish() runs, and returns how it ended.
Outcome recordWhile(const std::string& args, double seconds, const std::function<void()>& publish) {
    // The async policy is needed: with the default one the program might start only at run.get(),
    // after publish() has finished, and would miss the messages. The references captured stay
    // valid because the future is waited for before this function returns.
    std::future<Outcome> run = std::async(std::launch::async, [&] {
        // timeout ends the recorder with SIGTERM, and --preserve-status hands back the program's
        // own status instead of 124, so callers can expect 0 or 1.
        return tooltest::runProgram("aq_record", args,
                                    "timeout --preserve-status -s TERM " + std::to_string(seconds));
    });
    publish();
    return run.get();
}

// The function returns void because ASSERT_TRUE needs that. A failed connection leaves just this
// function, and the caller still waits for the recorder and makes its own checks.
void publishTo(const zanthic::testing::BrokerEnv& broker, const std::string& address, int count) {
    // A topic passes a message to those subscribed when it arrives, so sending earlier would lose
    // messages. With a run of 4 seconds about 2.5 remain for sending and recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // aq_record subscribes
    zanthic::AQStream stream(broker.address.c_str(), broker.options.c_str());
    ASSERT_TRUE(stream.connect());
    // Declared after stream, so the sender is destroyed before the connection it uses.
    std::unique_ptr<zanthic::AQSender> sender(stream.createSender(address.c_str()));
    for (int i = 1; i <= count; ++i) {
        qpid::messaging::Message m("frame");
        m.setMessageId("cam9:run:" + std::to_string(i));
        // The true makes send wait for the broker to take the message, so all count messages are
        // there before the connection closes.
        sender->sender.send(m, true);
    }
}

TEST(AqRecordProgramTest, aBareDataTopicIsRecordedAsThatTopic) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) return;
    const std::string node = "vision.VideoTopic1.rec" + std::to_string(::getpid());
    const std::string path = tempPath("bare.avro");
    Outcome run = recordWhile("--out '" + path + "' " + node, 4,
                              [&] { publishTo(broker, zanthic::testing::topicAddress(node), 3); });
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(
        run.output.find("recording the topic " + node + "; {create: always, node: {type: topic}}"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("recorded 3 messages"), std::string::npos) << run.output;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. No
    // --mode was given, so this checks the default.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a recording holds pictures: the owner's only";
}

// /dev/full refuses every write, as a full disk does: the messages taken
// before the first flush are not counted as recorded.
TEST(AqRecordProgramTest, aFileThatCannotBeWrittenIsNotCountedAsRecorded) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) return;
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string topic = zanthic::testing::topicAddress(zanthic::testing::uniqueName("rec"));
    Outcome run = recordWhile("--force --flush-interval 3000 --out /dev/full '" + topic + "'", 4,
                              [&] { publishTo(broker, topic, 5); });
    EXPECT_EQ(run.status, 1) << run.output;
    // This is the system's text for ENOSPC, the error a write to /dev/full gives.
    EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("recorded 0 messages (0 bytes)"), std::string::npos) << run.output;
    // The two counts must add up to what was published: 0 recorded and 5 lost make 5.
    EXPECT_NE(run.output.find("5 messages taken could not be written"), std::string::npos)
        << run.output;
}

}  // namespace
