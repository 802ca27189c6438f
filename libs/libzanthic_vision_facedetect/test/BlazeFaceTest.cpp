// The BlazeFace detector: the windows, the decoding and the merging on
// crafted numbers, then the real network files on real photos.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "haarTestSupport.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/vision/BlazeFaceDecoding.h"
#include "zanthic/vision/BlazeFaceFinder.h"
#include "zanthic/vision/FaceDetectConfig.h"
#include "zanthic/vision/FaceDetector.h"

namespace {

namespace bf = zanthic::blazeface;

// kFront and kBack are built from this string, so it has to be defined before them. Its length
// also serves to cut the directory off the model's path in a trace.
const std::string kModels = ZANTHIC_BINARY_DIR "/share/zanthic/models/";
const std::string kFront = kModels + "face_detection_front_128x128_barracuda.onnx";
const std::string kBack = kModels + "face_detection_back_256x256_barracuda.onnx";

// Boxes equal to a thousandth of a pixel: 32-bit x86 computes in wider floats.
void expectBox(const cv::Rect2f& actual, const cv::Rect2f& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3) << actual << " vs " << expected;
    EXPECT_NEAR(actual.y, expected.y, 1e-3) << actual << " vs " << expected;
    EXPECT_NEAR(actual.width, expected.width, 1e-3) << actual << " vs " << expected;
    EXPECT_NEAR(actual.height, expected.height, 1e-3) << actual << " vs " << expected;
}

TEST(BlazeFaceDecoding, windowsCoverTheFrameOverlappingByHalf) {
    struct Case {
        cv::Size frame;
        std::vector<int> tiles;
        std::vector<cv::Rect> expected;
    };
    // Tile 0 stands for the whole frame, another number for squares of that side, listed row by
    // row. In the third case 400 is cut to the frame's height of 240; a half step of 120 would run
    // past the right edge, so the second window sits at 320 - 240 = 80. The last case shows that
    // equal windows from two tile sizes are both kept.
    const std::vector<Case> cases = {
        {{640, 480}, {0}, {{0, 0, 640, 480}}},
        // 320: x 0, 160, 320; y 0, 160 (the last flush with the bottom).
        {{640, 480},
         {320},
         {{0, 0, 320, 320}, {160, 0, 320, 320}, {320, 0, 320, 320},
          {0, 160, 320, 320}, {160, 160, 320, 320}, {320, 160, 320, 320}}},
        // Wider than the frame is tall: shrinks to 240 x 240.
        {{320, 240}, {400}, {{0, 0, 240, 240}, {80, 0, 240, 240}}},
        {{100, 100}, {0, 100}, {{0, 0, 100, 100}, {0, 0, 100, 100}}},
    };
    for (const Case& c : cases) {
        std::vector<cv::Rect> areas;
        for (const bf::Window& w : bf::windowsFor(c.frame, c.tiles)) areas.push_back(w.area);
        EXPECT_EQ(areas, c.expected) << c.frame << " " << c.tiles[0];
    }
    // The window of 213 on VGA: every pixel in some window, the last ones flush.
    const std::vector<bf::Window> w213 = bf::windowsFor({640, 480}, {213});
    // Flush with the far corner: 640 - 213 = 427 and 480 - 213 = 267.
    EXPECT_EQ(w213.back().area, cv::Rect(427, 267, 213, 213));
    // The first two entries of atEdge are for the sides at the frame's origin, the last two for
    // the far sides. A first window of 213 touches only the former, the last window only the
    // latter.
    EXPECT_TRUE(w213.front().atEdge[0] && w213.front().atEdge[1] && !w213.front().atEdge[2]);
    EXPECT_TRUE(w213.back().atEdge[2] && w213.back().atEdge[3] && !w213.back().atEdge[0]);
}

TEST(BlazeFaceDecoding, anchorsAndBoxesFollowTheNetworksLayout) {
    // The centres are in pixels of the network's input, so they depend on its side. The last cell
    // of the 8 x 8 grid has its centre at 7 * 16 + 8 = 120 for an input of 128, and at 7 * 32 + 16
    // = 240 for 256.
    const std::vector<cv::Point2f> anchors = bf::anchorCentres(128);
    ASSERT_EQ(anchors.size(), size_t(bf::kAnchors));
    EXPECT_EQ(anchors[0], cv::Point2f(4, 4));    // 16 x 16 grid: cells of 8
    EXPECT_EQ(anchors[1], cv::Point2f(4, 4));    // two anchors a cell
    EXPECT_EQ(anchors[2], cv::Point2f(12, 4));
    EXPECT_EQ(anchors[512], cv::Point2f(8, 8));  // 8 x 8 grid: cells of 16
    EXPECT_EQ(anchors.back(), cv::Point2f(120, 120));
    EXPECT_EQ(bf::anchorCentres(256).back(), cv::Point2f(240, 240));

    // The scores are raw values before the sigmoid. At -10 it gives about 0.00005, so an anchor
    // can only be found if its score is set below.
    std::vector<float> scores(bf::kAnchors, -10.0f), boxes(bf::kAnchors * bf::kValuesPerBox, 0.0f);
    scores[2] = 5.0f;  // sigmoid 0.993
    // The first two values move the centre from the anchor, the other two are width and height.
    // Anchor 2 lies at (12, 4), so the centre is (14, 7) and the 20 x 30 box starts at (4, -8):
    // decode does not clip a box that begins outside the input.
    const float r[] = {2, 3, 20, 30};
    std::copy(r, r + 4, boxes.begin() + 2 * bf::kValuesPerBox);
    scores[700] = 0.0f;  // sigmoid 0.5: under the threshold
    const std::vector<bf::Candidate> found = bf::decode(scores.data(), boxes.data(), anchors, 0.75f);
    ASSERT_EQ(found.size(), 1u);
    expectBox(found[0].box, cv::Rect2f(14 - 10, 7 - 15, 20, 30));
    EXPECT_NEAR(found[0].score, 0.9933f, 1e-3);
}

TEST(BlazeFaceDecoding, boxesGoBackIntoTheFrameAndCutOnesAreLeftToTheirNeighbour) {
    // VGA letterboxed into 128: scale 0.2, 16 rows of black above.
    const bf::Window whole{cv::Rect(0, 0, 640, 480), {true, true, true, true}};
    const cv::Rect placed = bf::placementOf(whole.area, 128);
    EXPECT_EQ(placed, cv::Rect(0, 16, 128, 96));
    // Going back takes off the black border, then divides by the scale: x is 10 / 0.2 = 50, y is
    // (26 - 16) / 0.2 = 50, and the side is 20 / 0.2 = 100.
    const std::vector<bf::Candidate> back =
        bf::placeInFrame({{cv::Rect2f(10, 26, 20, 20), 0.9f}}, whole, placed);
    ASSERT_EQ(back.size(), 1u);
    expectBox(back[0].box, cv::Rect2f(50, 50, 100, 100));

    // A window inside the frame: a box over its right side is dropped, one
    // inside kept; over a side that is the frame's edge it is kept.
    const bf::Window inner{cv::Rect(160, 160, 320, 320), {false, false, false, true}};
    // A square window fills the input without a border, at a scale of 128 / 320 = 0.4. The first
    // box ends at x 140, past 128 on a side inside the frame, and is dropped. The third ends at y
    // 140, but the window's bottom, 160 + 320 = 480, is the frame's own edge, so no window below
    // could see more of it.
    const cv::Rect innerPlaced = bf::placementOf(inner.area, 128);
    const std::vector<bf::Candidate> kept = bf::placeInFrame(
        {{cv::Rect2f(120, 40, 20, 20), 0.9f}, {cv::Rect2f(40, 40, 20, 20), 0.8f},
         {cv::Rect2f(40, 120, 20, 20), 0.7f}},
        inner, innerPlaced);
    ASSERT_EQ(kept.size(), 2u);
    // The box of score 0.8 is now first, as the one before it was dropped: 160 + 40 / 0.4 = 260,
    // with a side of 20 / 0.4 = 50.
    expectBox(kept[0].box, cv::Rect2f(260, 260, 50, 50));
    EXPECT_FLOAT_EQ(kept[1].score, 0.7f);
}

TEST(BlazeFaceDecoding, overlappingBoxesMergeIntoTheirScoreWeightedMean) {
    const std::vector<bf::Candidate> merged = bf::weightedSuppression({
        {cv::Rect2f(0, 0, 10, 10), 0.6f},
        {cv::Rect2f(100, 100, 10, 10), 0.8f},  // another face
        {cv::Rect2f(2, 2, 10, 10), 0.9f},      // IoU 0.47 with the first
        {cv::Rect2f(8, 8, 10, 10), 0.7f},      // IoU 0.02 with the best: a face of its own
    });
    ASSERT_EQ(merged.size(), 3u);
    // The results come best score first, not in the order given. A merged box keeps the best score
    // of its group; only its place and size are averaged.
    EXPECT_FLOAT_EQ(merged[0].score, 0.9f);
    // The weights are the scores: 1.8 / 1.5 = 1.2, nearer to the better box at 2 than to the one
    // at 0.
    EXPECT_NEAR(merged[0].box.x, (0.6 * 0 + 0.9 * 2) / 1.5, 1e-4);
    EXPECT_NEAR(merged[0].box.width, 10.0, 1e-4);
    expectBox(merged[1].box, cv::Rect2f(100, 100, 10, 10));
    expectBox(merged[2].box, cv::Rect2f(8, 8, 10, 10));
    EXPECT_TRUE(bf::weightedSuppression({}).empty());
}

std::unique_ptr<zanthic::BlazeFaceFinder> finderFor(const std::string& path,
                                                  zanthic::BlazeFaceSettings settings = {}) {
    zanthic::common::Problem problem;
    std::unique_ptr<zanthic::BlazeFaceFinder> finder =
        zanthic::BlazeFaceFinder::load(path, settings, problem);
    // An ASSERT cannot be used in a function that returns a value, so a failed load is only
    // recorded here and the finder comes back null. Callers have to check it before they use it.
    EXPECT_TRUE(finder) << problem.message() << " (scripts/models fetches the network files)";
    return finder;
}

// The box lies on the face the cascade finds: its centre inside, its side
// within a factor of 1.5.
void expectOnFace(const cv::Rect& box, const cv::Rect& face) {
    const cv::Point centre = (box.tl() + box.br()) / 2;
    // The two finders frame a face differently, so only its rough place and size are compared. For
    // a cascade face 121 wide, widths from 81 to 181 pass.
    EXPECT_TRUE(face.contains(centre)) << box << " vs " << face;
    EXPECT_GT(box.width * 1.5, face.width) << box << " vs " << face;
    EXPECT_LT(box.width, face.width * 1.5) << box << " vs " << face;
}

TEST(BlazeFaceFinder, findsTheFacesOfRealPhotosAndNoneInFruit) {
    haar_test::SingleThreadedOpenCv oneThread;
    struct Case {
        const char* photo;
        // A reference, so a case has to name a string that outlives the table, as kFront and kBack
        // do. A literal here would leave it dangling.
        const std::string& model;
        std::vector<int> tiles;
        std::vector<cv::Rect> faces;  // where the cascade finds them
    };
    const std::vector<Case> cases = {
        {"astronaut640", kFront, {0}, {{220, 47, 121, 121}}},
        {"astronaut640", kBack, {0}, {{220, 47, 121, 121}}},
        {"astronaut640", kFront, {0, 320, 213}, {{220, 47, 121, 121}}},
        {"messi", kBack, {0}, {{225, 92, 41, 41}}},
        {"fruits", kFront, {0, 320}, {}},
        {"grey", kBack, {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.model.substr(kModels.size()));
        zanthic::BlazeFaceSettings settings;
        settings.tiles = c.tiles;
        std::unique_ptr<zanthic::BlazeFaceFinder> finder = finderFor(c.model, settings);
        ASSERT_TRUE(finder);
        const cv::Mat photo = haar_test::photo(c.photo);
        ASSERT_FALSE(photo.empty());
        const std::vector<zanthic::FoundFace> found = finder->find(photo);
        // This has to stop the test on a mismatch, since the loop below uses one index for both
        // lists.
        ASSERT_EQ(found.size(), c.faces.size());
        for (size_t i = 0; i < found.size(); ++i) {
            expectOnFace(found[i].box, c.faces[i]);
            // The score is optional and is read in the next lines, so it has to be there first.
            ASSERT_TRUE(found[i].score);
            EXPECT_GE(*found[i].score, settings.scoreThreshold);
            EXPECT_LE(*found[i].score, 1.0f);
        }
        // Grey and BGRA pictures are seen alike.
        cv::Mat grey, bgra;
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
        EXPECT_EQ(finder->find(bgra).size(), c.faces.size());
        // Without colour the network sees a different picture, so grey gets only an upper bound:
        // one box more than in colour is allowed, and so are fewer.
        EXPECT_LE(finder->find(grey).size(), c.faces.size() + 1);
    }
}

TEST(BlazeFaceFinder, theRecordAndLineAreTheCascadesAndTheMinimumSizeDropsSmallFaces) {
    zanthic::BlazeFaceSettings settings;
    // Just above the 121 pixels that the cascade gives this face, so the finder with this setting
    // has to drop what the one with the default settings reports.
    settings.minSize = cv::Size(130, 130);
    std::unique_ptr<zanthic::BlazeFaceFinder> small = finderFor(kFront);
    std::unique_ptr<zanthic::BlazeFaceFinder> large = finderFor(kFront, settings);
    ASSERT_TRUE(small && large);
    cv::Mat photo = haar_test::photo("astronaut640");
    // The header points into photo's pixels, so photo has to outlive both detections.
    IplImage image = cvIplImage(photo);
    zanthic::testing::CaptureStdout out;
    // findFaces returns a plain pointer that the caller owns; the unique_ptr frees the record.
    std::unique_ptr<ImageRegionListRecord> record(small->findFaces(&image));
    std::unique_ptr<ImageRegionListRecord> none(large->findFaces(&image));
    ASSERT_EQ(record->regions.size(), 1u);
    EXPECT_EQ(record->sourceId, "cam0");
    EXPECT_EQ(record->detectorId, "faceDetect0");
    EXPECT_TRUE(none->regions.empty());
    // Position 0 means that the first finder's line opens the output. The second finder writes its
    // line even though it has no face to report.
    EXPECT_EQ(out.text().find("num faces = 1,\tdetection time = "), 0u) << out.text();
    EXPECT_NE(out.text().find("num faces = 0,\tdetection time = "), std::string::npos);
}

// A second look keeps the faces and drops what looks like one only from afar:
// a box on the astronaut's face scores high, one on fruit or on her badge low.
TEST(BlazeFaceFinder, aSecondLookScoresTheFaceHighAndTheRestLow) {
    zanthic::BlazeFaceModel model;
    // The loader returns a problem, so false means that the model was read.
    ASSERT_FALSE(zanthic::loadBlazeFaceModel(kFront, model)) << "scripts/models";
    zanthic::BlazeFaceNetwork network(model);
    cv::Mat rgb;
    // The network is given RGB here, while find below takes the photo as it is loaded, in BGR.
    cv::cvtColor(haar_test::photo("astronaut640"), rgb, cv::COLOR_BGR2RGB);
    // The bounds of 0.9 for the face and 0.3 for the rest leave a wide gap, and the secondLook
    // setting of 0.7 further down lies inside it.
    EXPECT_GT(network.secondLook(rgb, cv::Rect2f(220, 47, 121, 121)), 0.9f);
    EXPECT_LT(network.secondLook(rgb, cv::Rect2f(265, 323, 72, 72)), 0.3f);  // the cascade's false face
    EXPECT_LT(network.secondLook(rgb, cv::Rect2f(560, 400, 60, 60)), 0.3f);
    // Near the frame's edge the picture is filled with black, not read outside.
    EXPECT_GE(network.secondLook(rgb, cv::Rect2f(600, 440, 60, 60)), 0.0f);

    zanthic::BlazeFaceSettings settings;
    settings.tiles = {0, 320, 213};
    // The first pass is lenient at 0.6 and lets more candidates through; the second look then has
    // to sort out the false ones.
    settings.scoreThreshold = 0.6f;
    settings.secondLook = 0.7f;
    std::unique_ptr<zanthic::BlazeFaceFinder> finder = finderFor(kFront, settings);
    ASSERT_TRUE(finder);
    const std::vector<zanthic::FoundFace> found = finder->find(haar_test::photo("astronaut640"));
    // Windows of three sizes can each see the same face, so a single result also shows that their
    // boxes were merged.
    ASSERT_EQ(found.size(), 1u);
    expectOnFace(found[0].box, cv::Rect(220, 47, 121, 121));
    EXPECT_TRUE(finder->find(haar_test::photo("fruits")).empty());
}

TEST(FaceFinders, theHaarFinderGivesTheDetectorsFacesAndLine) {
    haar_test::SingleThreadedOpenCv oneThread;
    FaceDetectConfig config{};
    config.cascadePath = haar_test::haarFrontalFaceAlt();
    config.scaleFactor = 1.1;
    config.minNeighbors = 3;
    config.flags = CV_HAAR_SCALE_IMAGE;
    config.minWidth = config.minHeight = 30;
    zanthic::common::Problem problem;
    std::unique_ptr<zanthic::FaceFinder> finder = zanthic::makeFaceFinder(config, problem);
    ASSERT_TRUE(finder) << problem.message();
    // The detector to compare with gets a cascade of its own, because the finder releases the one
    // it loaded. Its numbers have to equal those in config, or the two could rightly differ.
    haar_test::Cascade cascade = haar_test::loadCascade(config.cascadePath);
    FaceDetector detector(cascade.get(), 1.1, 3, CV_HAAR_SCALE_IMAGE, cvSize(30, 30));
    cv::Mat photo = haar_test::photo("mosaic");
    IplImage image = cvIplImage(photo);
    zanthic::testing::CaptureStdout out;
    std::unique_ptr<ImageRegionListRecord> expected(detector.findFaces(&image));
    std::unique_ptr<ImageRegionListRecord> record(finder->findFaces(&image));
    ASSERT_EQ(record->regions.size(), expected->regions.size());
    const std::vector<zanthic::FoundFace> quiet = finder->find(photo);
    // Both lists have to be as long as expected->regions before the loop indexes them; record was
    // checked above.
    ASSERT_EQ(quiet.size(), expected->regions.size());
    for (size_t i = 0; i < quiet.size(); ++i) {
        const ImageRegionRecord& r = expected->regions[i];
        EXPECT_EQ(quiet[i].box, cv::Rect(r.x, r.y, r.width, r.height));
        // A cascade gives no score, so the field has to be empty rather than 0.
        EXPECT_FALSE(quiet[i].score);
        EXPECT_EQ(record->regions[i].x, r.x);
    }

    // Thinned lines: every third detection says its line, each gives its record.
    finder->setLogEvery(3);
    // A capture of its own, so that the lines of the detections above are not counted.
    zanthic::testing::CaptureStdout thinned;
    for (int i = 0; i < 7; ++i) {
        std::unique_ptr<ImageRegionListRecord> again(finder->findFaces(&image));
        EXPECT_EQ(again->regions.size(), expected->regions.size());
    }
    size_t lines = 0;
    // Stepping on by one after each match is what ends the search; without it, find would return
    // the same place for ever.
    for (size_t at = 0; (at = thinned.text().find("num faces = ", at)) != std::string::npos; ++at)
        ++lines;
    // Seven detections give three lines only if the 1st, 4th and 7th speak. Starting with the 2nd
    // or 3rd would give two.
    EXPECT_EQ(lines, 3u) << thinned.text();

    // A cascade that cannot be read gives a null finder, and the message has to name the path so
    // that the wrong setting can be found.
    config.cascadePath = "/no/such/cascade.xml";
    EXPECT_FALSE(zanthic::makeFaceFinder(config, problem));
    EXPECT_NE(problem.message().find("/no/such/cascade.xml"), std::string::npos);
}

}  // namespace
