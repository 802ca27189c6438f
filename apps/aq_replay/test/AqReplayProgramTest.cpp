// The aq_replay program against the test broker, on crafted recordings: what
// it refuses to publish, how it ends on a file that does not read whole, and
// what --loop does with a short file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "CraftedRecording.h"
#include "RunProgram.h"
#include "zanthic/AQStream.h"
#include "zanthic/testing/BrokerEnv.h"

namespace {

using tooltest::Outcome;

// prefix is for a command such as "timeout 20" that bounds a run which might not end by itself.
Outcome runReplay(const std::string& args, const std::string& prefix = "") {
    return tooltest::runProgram("aq_replay", args, prefix);
}

// The process id keeps test processes that run at the same time from writing the same file.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "aq_replay_" + std::to_string(::getpid()) + "_" + name;
}

// A recording of one queue: count messages 10 ms apart, ids run:1..count.
std::string recordingOf(const std::string& address, int count, const std::string& tail = "") {
    std::string records;
    for (int i = 1; i <= count; ++i) {
        // Avro data carries no field names, so the values must come in the order of the schema:
        // address, arrival, message-id, correlation-id, creation-time, content type, body. The
        // first message arrives at 1010, and the creation-time 0 means none.
        records += crafted::bytesOf(address) + crafted::longBytes(1000 + 10 * i) +
                   crafted::bytesOf("cam0:run:" + std::to_string(i)) + crafted::bytesOf("") +
                   crafted::longBytes(0) + crafted::bytesOf("text/plain") + crafted::bytesOf("x");
    }
    // The null codec stores the block uncompressed, so the records go in as they are. A tail lets
    // a test put damaged bytes after the last whole block.
    return crafted::header(crafted::recordingSchema(), "null") + crafted::block(count, records) +
           tail;
}

// The message-ids waiting on the queue, taken.
std::set<std::string> takeIds(const zanthic::testing::BrokerEnv& broker,
                              const std::string& address) {
    std::set<std::string> ids;
    zanthic::AQStream stream(broker.address.c_str(), broker.options.c_str());
    if (!stream.connect()) return ids;
    std::unique_ptr<zanthic::AQReceiver> receiver(stream.createReceiver(address.c_str()));
    qpid::messaging::Message m;
    // The queue counts as empty once 500 ms pass without a message.
    while (receiver->receiver.fetch(m, qpid::messaging::Duration(500))) {
        ids.insert(m.getMessageId());
        // Without the acknowledgement the messages would stay on the queue and be counted again by
        // the next call.
        receiver->session->acknowledge();
    }
    return ids;
}

TEST(AqReplayProgramTest, onlyTheDataTopicsArePublishedUnlessAsked) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) return;
    const std::string queue =
        zanthic::testing::queueAddress(zanthic::testing::uniqueName("replay"));
    takeIds(broker, queue);  // the queue exists before anything is published to it
    const std::string path = tempPath("queue.avro");
    crafted::write(path, recordingOf(queue, 2));
    Outcome kept = runReplay("'" + path + "'");
    // Skipping is no failure: the status is 0 although nothing was published.
    EXPECT_EQ(kept.status, 0) << kept.output;
    EXPECT_NE(kept.output.find("not a data topic (--other-addresses publishes it)"),
              std::string::npos)
        << kept.output;
    EXPECT_NE(kept.output.find("published 0 messages"), std::string::npos) << kept.output;
    EXPECT_TRUE(takeIds(broker, queue).empty());
    Outcome asked = runReplay("--other-addresses '" + path + "'");
    EXPECT_EQ(asked.status, 0) << asked.output;
    EXPECT_EQ(takeIds(broker, queue).size(), 2u) << asked.output;

    // A command for the camera is not sent, not even with --other-addresses.
    const std::string command = tempPath("command.avro");
    // The options after the node name are there on purpose: the filter has to cut them off before
    // it can recognise the command queue.
    crafted::write(command,
                   recordingOf("vision.CamCmdQueue1; {create: always, node: {type: queue}}", 1));
    Outcome refused = runReplay("--other-addresses '" + command + "'");
    EXPECT_EQ(refused.status, 0) << refused.output;
    EXPECT_NE(refused.output.find("(--any-address publishes it)"), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("published 0 messages"), std::string::npos) << refused.output;
}

TEST(AqReplayProgramTest, aFileThatDoesNotReadWholeEndsWithStatusOneAndIsNotLooped) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) return;
    const std::string queue =
        zanthic::testing::queueAddress(zanthic::testing::uniqueName("replay"));
    const std::string path = tempPath("corrupt.avro");
    // The tail announces a second block of 1 record in 500 bytes but holds only the three bytes
    // "cut", so the file breaks off after one whole message.
    crafted::write(path,
                   recordingOf(queue, 1, crafted::longBytes(1) + crafted::longBytes(500) + "cut"));
    for (const char* loop : {"", "--loop "}) {
        // The queue must exist before the first run and be empty before the second.
        takeIds(broker, queue);
        Outcome run =
            runReplay("--other-addresses " + std::string(loop) + "'" + path + "'", "timeout 20");
        // Should --loop go on in spite of the damage, timeout would end the program after 20 s
        // with status 124, not 1.
        EXPECT_EQ(run.status, 1) << loop << run.output;
        EXPECT_NE(run.output.find("published 1 messages"), std::string::npos) << loop << run.output;
        EXPECT_EQ(takeIds(broker, queue).size(), 1u) << loop;
    }
}

TEST(AqReplayProgramTest, aLoopOverAShortFileIsPacedAndEachPassHasIdsOfItsOwn) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) return;
    const std::string queue =
        zanthic::testing::queueAddress(zanthic::testing::uniqueName("replay"));
    takeIds(broker, queue);
    const std::string path = tempPath("short.avro");
    crafted::write(path, recordingOf(queue, 1));
    // One message has no average gap, so the pause is the 200 ms asked for. SIGTERM comes after 2
    // s, and --preserve-status hands back the program's own status instead of timeout's 124.
    Outcome run = runReplay("--other-addresses --loop --min-loop-pause 200 '" + path + "'",
                            "timeout --preserve-status -s TERM 2");
    EXPECT_EQ(run.status, 0) << run.output;
    std::smatch passes;
    ASSERT_TRUE(std::regex_search(run.output, passes, std::regex("published (\\d+) messages")))
        << run.output;
    const int published = std::stoi(passes[1]);
    // Three passes are enough to show that the loop goes on, and leave room for a slow start.
    EXPECT_GE(published, 3) << run.output;
    EXPECT_LE(published, 12) << run.output;  // 2 s at one pass per 200 ms, and then some
    const std::set<std::string> ids = takeIds(broker, queue);
    // A set holds equal ids once, so the sizes agree only if each pass had an id of its own.
    EXPECT_EQ(ids.size(), static_cast<size_t>(published));
    EXPECT_EQ(ids.count("cam0:run:1"), 1u);
    EXPECT_EQ(ids.count("cam0:run.pass2:1"), 1u);
}

}  // namespace
