/*
 * Checks the figures behind /status.json: the rate over a sliding span and the exact JSON text.
 * RecentRate is handed its time points, so seconds pass in the test without any waiting.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "RecentRate.h"
#include "StatusFigures.h"

namespace zanthic {
namespace web {
namespace {

using std::chrono::milliseconds;

TEST(RecentRate, countsTheEventsOfTheLastSpanOnly) {
    RecentRate rate(milliseconds(2000));
    const RecentRate::Clock::time_point t0 = RecentRate::Clock::now();
    EXPECT_EQ(rate.perSecond(t0), 0.0);
    for (int i = 0; i < 20; ++i) rate.add(t0 + milliseconds(100 * i));  // 10/s for 2 s
    // The events lie at 0, 100, ... 1900 ms. At 1950 all 20 are within the 2000 ms span, 20 / 2 s
    // = 10. At 2950 the span starts at 950, which leaves the ten from 1000 on: 10 / 2 s = 5.
    EXPECT_DOUBLE_EQ(rate.perSecond(t0 + milliseconds(1950)), 10.0);
    // A second later the first half has gone; four seconds later all of it.
    EXPECT_DOUBLE_EQ(rate.perSecond(t0 + milliseconds(2950)), 5.0);
    EXPECT_EQ(rate.perSecond(t0 + milliseconds(6000)), 0.0);
}

TEST(StatusFigures, jsonHasEveryFigureAndNullForAnUnknownAge) {
    StatusFigures figures;
    figures.frames = 12;
    figures.pictureNumber = 11;
    figures.framesPerSecond = 9.876;
    figures.faces = 2;
    figures.notShown = 1;
    figures.refused = 3;
    figures.viewers = 4;
    figures.brokerConnected = true;
    // The rate is rounded to two decimals, 9.876 to 9.88. The age, withoutCircles and detection
    // were not set and show their defaults.
    EXPECT_EQ(statusJson(figures),
              "{\"frames\":12,\"pictureNumber\":11,\"framesPerSecond\":9.88,\"pictureAgeMs\":null,"
              "\"faces\":2,\"notShown\":1,\"withoutCircles\":0,\"detection\":\"ok\","
              "\"refused\":3,\"viewers\":4,\"brokerConnected\":true}\n");
    figures.pictureAgeMs = 140;
    figures.brokerConnected = false;
    figures.withoutCircles = 7;
    figures.detection = "no region lists";
    const std::string json = statusJson(figures);
    EXPECT_NE(json.find("\"withoutCircles\":7,\"detection\":\"no region lists\","),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"pictureAgeMs\":140,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"brokerConnected\":false}"), std::string::npos) << json;
}

}  // namespace
}  // namespace web
}  // namespace zanthic
