// What aq_monitor counts and prints: gaps in the frame ids, rates, ages,
// faces per list and the share of frames that got a list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MonitorLines.h"
#include "TrafficStats.h"
#include "zanthic/messageCodec.h"
#include "zanthic/records.h"
#include "zanthic/tools/SequenceGaps.h"
#include "zanthic/topology.h"

namespace {

// Adds up what add() returns for each id of a case and compares the sum with the ids left out.
TEST(SequenceGapsTest, countsWhatIsMissingFromEachRun) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        uint64_t missed;
    };
    // A gap is the numbers skipped between two ids of one run: from 1 to 4 skips 2 and 3. In "two
    // runs apart" run a goes from 1 to 2 without a gap and run b from 7 to 9 skips 8, although
    // their ids alternate. After the absurd jump only the id between the last two counts, and 1 to
    // 1000001 skips 999999.
    const Case cases[] = {
        {"consecutive", {"cam0:r:1", "cam0:r:2", "cam0:r:3"}, 0},
        {"a gap of two", {"cam0:r:1", "cam0:r:4"}, 2},
        {"two runs apart", {"cam0:a:1", "cam0:b:7", "cam0:a:2", "cam0:b:9"}, 1},
        {"going back starts a new run", {"cam0:r:9", "cam0:r:1", "cam0:r:2"}, 0},
        {"a repeated id", {"cam0:r:5", "cam0:r:5", "cam0:r:6"}, 0},
        {"ids of another form", {"x", "cam0:r:", "cam0:r:1a", "cam0:r:3x", ":"}, 0},
        {"too many digits", {"c:1", "c:99999999999999999999999"}, 0},
        {"an absurd jump starts a new run",
         {"cam0:r:1", "cam0:r:900000000000000000", "cam0:r:900000000000000002"},
         1},
        {"a jump within the bound counts", {"cam0:r:1", "cam0:r:1000001"}, 999999},
    };
    for (const Case& c : cases) {
        // A new counter for each case, so that runs with the same name in two cases do not meet.
        zanthic::tools::SequenceGaps gaps;
        uint64_t missed = 0;
        for (const std::string& id : c.ids) missed += gaps.add(id);
        EXPECT_EQ(missed, c.missed) << c.name;
    }
}

// A message with a frame's properties but filler for a body: these tests need its size, id and
// creation-time, not a picture.
qpid::messaging::Message frame(const std::string& id, int64_t created, size_t bytes) {
    qpid::messaging::Message m(std::string(bytes, 'x'));
    m.setContentType(kImageRecordContentType);
    m.setMessageId(id);
    m.setCreationTime(created);
    return m;
}

// A region list that decodes, with as many regions as faces asks for; 0 gives a valid list without
// faces. Its correlation-id is what pairs it with the frame() of the same id.
qpid::messaging::Message list(const std::string& frameId, int64_t created, int faces) {
    ImageRegionListRecord record{"cam0", 0, 0, "det", 0, 0, 0, {}};
    for (int i = 0; i < faces; ++i) record.regions.push_back({0, i, i, 10, 10});
    qpid::messaging::Message m = packMessage(&record);
    m.setContentType(kImageRegionsContentType);
    m.setCorrelationId(frameId);
    m.setCreationTime(created);
    return m;
}

// Feeds one interval of known traffic, checks each figure derived from it, then takes a second
// interval to see what is reset and what stays.
TEST(TrafficStatsTest, ratesAgesFacesAndListedShareOfAnInterval) {
    TrafficStats stats({"video; {create: always}", "faces"});
    const int64_t now = 1000000;
    // Four frames (frame 3 never came), lists for frames 1, 2 and 4 (twice), and junk.
    for (const char* id : {"c:r:1", "c:r:2", "c:r:4", "c:r:5"}) {
        qpid::messaging::Message m = frame(id, now - 40, 500000);
        stats.add(0, m, now);
    }
    // Only the body is spoiled; the content type and the correlation-id stay. Frame 5 gets no
    // other list, so if this one counted, the listed share would be 1.0 instead of 0.75.
    qpid::messaging::Message junk = list("c:r:5", 0, 1);
    junk.setContent(std::string("\x01", 1));
    std::vector<qpid::messaging::Message> lists = {list("c:r:1", now - 40, 2),
                                                   list("c:r:2", now - 40, 0),
                                                   list("c:r:4", now - 40, 1),
                                                   list("c:r:4", now - 40, 1), junk};
    // Handed in 10 ms later than the frames, so the lists have an age of 50 ms and the frames one
    // of 40, and a mix-up of the two addresses would show.
    for (qpid::messaging::Message& m : lists) stats.add(1, m, now + 10);

    std::vector<TrafficSummary> s = stats.take(2.0);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "video");
    // Four messages in 2 s, and 4 * 500000 bytes in 2 s, which is 1 MB/s.
    EXPECT_DOUBLE_EQ(s[0].messagesPerSecond(), 2.0);
    EXPECT_DOUBLE_EQ(s[0].megabytesPerSecond(), 1.0);
    EXPECT_EQ(s[0].missed, 1u);
    EXPECT_EQ(s[0].age.p50, 40);
    EXPECT_FALSE(s[0].carriesLists);
    EXPECT_TRUE(s[1].carriesLists);
    EXPECT_EQ(s[1].lists, 4u);  // the undecodable one is not a list
    EXPECT_EQ(s[1].undecodable, 1u);
    // The four lists hold 2 + 0 + 1 + 1 faces, so the empty list lowers the average.
    EXPECT_DOUBLE_EQ(s[1].facesPerList(), 1.0);
    EXPECT_DOUBLE_EQ(s[1].listedShare, 0.75);  // a frame's second list counts once
    EXPECT_EQ(s[1].age.p95, 50);

    // A new interval starts empty, and says there is nothing to share.
    s = stats.take(1.0);
    // The counts are gone after the first take(), but carriesLists stays set, so an address known
    // for lists keeps its list columns in a quiet second.
    EXPECT_EQ(s[1].messages, 0u);
    EXPECT_LT(s[1].listedShare, 0);
    EXPECT_TRUE(s[1].carriesLists);
    // A value that cannot be worked out prints as a dash in text and as null in JSON, while plain
    // counts and rates print as 0.
    EXPECT_EQ(textLine(s[1]), "faces: 0.0 msg/s, 0.00 MB/s, age -, missed 0, faces/list -, listed -");
    EXPECT_EQ(jsonLine(s[0], 5),
              "{\"time_ms\": 5, \"address\": \"video\", \"seconds\": 1.000, \"messages\": 0, "
              "\"messages_per_s\": 0.00, \"mb_per_s\": 0.000, \"age_p50_ms\": null, "
              "\"age_p95_ms\": null, \"missed\": 0, \"lists\": null, \"faces_per_list\": null, "
              "\"listed_share\": null, \"undecodable\": 0}");
}

// JPEG frames are frames: their lists count towards the listed share.
TEST(TrafficStatsTest, jpegFramesCountAsFrames) {
    TrafficStats stats({"video", "faces"});
    qpid::messaging::Message jpeg = frame("c:r:1", 1000, 30000);
    // Replaces the type that frame() set, so that this message differs from the other test's
    // frames in nothing but type, size and age.
    jpeg.setContentType(kImageRecordJpegContentType);
    stats.add(0, jpeg, 1040);
    qpid::messaging::Message listed = list("c:r:1", 1000, 1);
    stats.add(1, listed, 1050);
    EXPECT_DOUBLE_EQ(stats.take(1.0)[1].listedShare, 1.0);
}

TEST(TrafficStatsTest, namesAreEscapedInJson) {
    TrafficStats stats({"we\"ird\\name\x01"});
    const std::string line = jsonLine(stats.take(1.0)[0], 0);
    EXPECT_NE(line.find("\"address\": \"we\\\"ird\\\\name\\u0001\""), std::string::npos) << line;
}

}  // namespace
