// Publishes a rotating mix of hostile messages on the video and face topics,
// as a peer that means harm would: image records that describe huge images
// in a few bytes, region lists of giant circles aimed at real frames (their
// ids copied from the video topic), bodies that do not decode, records
// under another content type, and valid JPEG frames that cost far more to
// decode than their bytes (4K progressive of hundreds of scans, 4K
// arithmetic-coded). For tests that the services shrug them off.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "jpegFixtures.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/AQStream.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/messageCodec.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"

namespace {

// A record that claims a width x height x channels image and carries no pixels.
qpid::messaging::Message hugeImage(int32_t width, int32_t height, int32_t channels, int32_t step) {
    ImageRecord record{};
    record.sourceId = "cam0";
    record.width = width;
    record.height = height;
    record.nChannels = channels;
    record.widthStep = step;
    qpid::messaging::Message message = packMessage(&record);
    message.setContentType(kImageRecordContentType);
    return message;
}

// Forty circles of radius about 1e9 that all cross a 640x480 picture.
qpid::messaging::Message giantCircles(const std::string& frameId) {
    ImageRegionListRecord list{};
    list.sourceId = "cam0";
    list.detectorId = "hostile";
    for (int i = 0; i < 40; ++i) {
        const int32_t radius = 1000000000 - i * 1000;
        // Centre far to the left, so that the circle passes through x = 320.
        list.regions.push_back(
            ImageRegionRecord{0, 320 - 2 * radius, 240 - radius, 2 * radius, 2 * radius});
    }
    qpid::messaging::Message message = packMessage(&list);
    message.setContentType(kImageRegionsContentType);
    message.setCorrelationId(frameId);
    return message;
}

qpid::messaging::Message undecodable() {
    qpid::messaging::Message message(std::string("\x01garbage", 8));  // a negative string length
    message.setContentType(kImageRecordContentType);
    return message;
}

qpid::messaging::Message mistyped() {
    ImageRecord record{};
    record.sourceId = "cam0";
    record.width = 2;
    record.height = 2;
    record.nChannels = 3;
    record.widthStep = 6;
    record.data.assign(12, 255);
    qpid::messaging::Message message = packMessage(&record);
    message.setContentType("text/plain");
    return message;
}

// A JPEG record of a flat 4K frame, written as kind with scans scans.
qpid::messaging::Message costlyJpeg(zanthic::testing::JpegKind kind, int scans) {
    const cv::Mat flat(2160, 4096, CV_8UC3, cv::Scalar(40, 120, 200));
    ImageRecord record{};
    record.sourceId = "cam0";
    record.width = flat.cols;
    record.height = flat.rows;
    record.nChannels = 3;
    record.widthStep = 0;
    record.data = zanthic::testing::libjpegStream(flat, 1, kind, scans);
    qpid::messaging::Message message = packMessage(&record);
    message.setContentType(kImageRecordJpegContentType);
    return message;
}

}  // namespace

int main(int argc, char** argv) {
    std::string videoAddress = kVideoTopicAddress;
    std::string facesAddress = kFaceTopicAddress;
    int rate = 50;
    int seconds = 10;
    zanthic::app::Options options(
        "hostile_traffic",
        "Publishes a rotating mix of hostile messages: image records describing huge images in\n"
        "a few bytes, lists of giant circles aimed at real frames, undecodable bodies, records\n"
        "under another content type, and JPEG frames that cost far more to decode than their\n"
        "bytes (4K progressive of 379 scans, 4K arithmetic-coded).");
    zanthic::app::BrokerSettings broker;
    broker.addTo(options);
    options.addString("video-address", "ADDR", "image topic", &videoAddress);
    options.addString("faces-address", "ADDR", "region-list topic", &facesAddress);
    options.addInt("rate", "N", "messages per second", &rate);
    options.addInt("seconds", "N", "how long to publish", &seconds);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;
    if (rate < 1 || seconds < 0) {
        std::cout << "hostile_traffic: --rate must be positive and --seconds not negative"
                  << std::endl;
        return 2;
    }
    zanthic::app::installStopSignals();

    zanthic::AQStream stream(broker.address.c_str(), broker.connectionOptions.c_str());
    if (!stream.connect()) {
        std::cout << "hostile_traffic: cannot connect to " << broker.address << ": "
                  << stream.getConnectError() << std::endl;
        return 1;
    }
    std::unique_ptr<zanthic::AQSender> video(stream.createSender(videoAddress.c_str()));
    std::unique_ptr<zanthic::AQSender> faces(stream.createSender(facesAddress.c_str()));
    std::unique_ptr<zanthic::AQReceiver> frames(stream.createReceiver(videoAddress.c_str()));

    const char* kinds[] = {"16384x16384 in 19 bytes", "70000x40",
                           "row step 200 MB",         "40 giant circles",
                           "undecodable",             "another content type",
                           "4K JPEG of 379 scans",    "4K arithmetic-coded JPEG"};
    constexpr int kKinds = sizeof kinds / sizeof kinds[0];
    const qpid::messaging::Message manyScans = costlyJpeg(
        zanthic::testing::JpegKind::progressiveScans, zanthic::testing::kMaxProgressiveScans);
    const qpid::messaging::Message arithmetic =
        costlyJpeg(zanthic::testing::JpegKind::arithmetic, 0);
    std::vector<long> sent(kKinds, 0);
    std::string lastFrameId;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    long total = 0;
    while (!zanthic::app::stopRequested() && clock::now() < end) {
        try {
            // The newest real frame's id, to aim the circles at it.
            qpid::messaging::Message seen;
            while (frames->receiver.fetch(seen, qpid::messaging::Duration::IMMEDIATE))
                if (!seen.getMessageId().empty()) lastFrameId = seen.getMessageId();
            frames->session->acknowledge(false);

            const int kind = static_cast<int>(total % kKinds);
            switch (kind) {
                case 0:
                    video->sender.send(hugeImage(16384, 16384, 1, 16384), false);
                    break;
                case 1:
                    video->sender.send(hugeImage(70000, 40, 1, 70000), false);
                    break;
                case 2:
                    video->sender.send(hugeImage(64, 1, 1, 200000000), false);
                    break;
                case 3:
                    faces->sender.send(giantCircles(lastFrameId), false);
                    break;
                case 4:
                    video->sender.send(undecodable(), false);
                    break;
                case 6:
                    video->sender.send(manyScans, false);
                    break;
                case 7:
                    video->sender.send(arithmetic, false);
                    break;
                default:
                    video->sender.send(mistyped(), false);
                    break;
            }
            ++sent[kind];
            ++total;
        } catch (const qpid::messaging::MessagingException& e) {
            std::cout << "hostile_traffic: " << e.what() << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(total * 1000000LL / rate));
    }
    std::cout << "hostile_traffic: sent " << total << " messages:";
    for (int k = 0; k < kKinds; ++k) std::cout << (k ? ", " : " ") << sent[k] << " " << kinds[k];
    std::cout << std::endl;
    stream.disconnect();
    return 0;
}
