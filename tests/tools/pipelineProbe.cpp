// A test subscriber on the video and face topics: one line per message it
// sees, with the wall-clock time it arrived, so that scripts can check and
// time what the pipeline publishes. Each line ends with the message's
// identity, after the fields that scripts read by position:
//   video <epoch seconds> <body bytes> <frame mark or -1> id=<message-id> ct=<ms>
//   faces <epoch seconds> <region count> <x,y,w,h>... cid=<correlation-id> ct=<ms>
//   video|faces <epoch seconds> undecodable <body bytes> id=|cid=... ct=<ms>
// An absent id prints as "-", an absent creation-time as 0. With NOTIFY_SOCKET
// set it says READY=1 once it has subscribed to both topics.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "FrameMark.h"
#include "ProbeClock.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/AQStream.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/app/SystemdNotify.h"
#include "zanthic/common/Mutex.h"
#include "zanthic/messageCodec.h"
#include "zanthic/topology.h"

namespace {

zanthic::common::Mutex outputMutex;  // one line at a time on standard output
std::atomic<int> topicsSubscribed{0};  // READY=1 once both watchers have subscribed

void emit(const std::string& line) {
    zanthic::common::MutexLock lock(outputMutex);
    std::cout << line << std::endl;
}

int64_t markOf(const ImageRecord& image) {
    if (image.width != 640 || image.height != 480 || image.nChannels != 3 ||
        image.widthStep < 640 * 3 || image.data.size() < size_t(480) * image.widthStep)
        return -1;
    return zanthic::pipeline::decodeMark([&](int x, int y) {
        const size_t at = size_t(zanthic::pipeline::kMarkTop + y) * image.widthStep +
                          size_t(zanthic::pipeline::kMarkLeft + x) * 3;
        return (image.data[at] + image.data[at + 1] + image.data[at + 2]) / 3;
    });
}

std::string describe(const ImageRecord& image, size_t bytes) {
    std::ostringstream line;
    line << bytes << ' ' << markOf(image);
    return line.str();
}

std::string describe(const ImageRegionListRecord& list, size_t) {
    std::ostringstream line;
    line << list.regions.size();
    for (const ImageRegionRecord& r : list.regions)
        line << ' ' << r.x << ',' << r.y << ',' << r.width << ',' << r.height;
    return line.str();
}

// Ids are written as one field: anything that would split the line (or a
// field) becomes '_', and an empty id becomes "-".
std::string idField(const std::string& id) {
    if (id.empty()) return "-";
    std::string field = id;
    for (char& c : field)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) c = '_';
    return field;
}

std::string identity(const qpid::messaging::Message& message, const char* kind) {
    const bool isVideo = std::string(kind) == "video";
    std::ostringstream suffix;
    suffix << (isVideo ? " id=" : " cid=")
           << idField(isVideo ? message.getMessageId() : message.getCorrelationId())
           << " ct=" << message.getCreationTime();
    return suffix.str();
}

bool subscribe(zanthic::AQStream& stream, std::unique_ptr<zanthic::AQReceiver>& in,
               const std::string& address, const char* kind) {
    while (!stream.connect()) {
        if (zanthic::app::stopRequested()) return false;
        emit(std::string("# ") + kind + ": cannot connect, retrying");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    in.reset(stream.createReceiver(address.c_str()));
    emit(std::string("# ") + kind + ": subscribed");
    return true;
}

// Receives on one address until a stop is requested; each message is accepted
// as soon as it is read. Errors that last longer than a few seconds make it
// connect and subscribe again, so that the probe outlives what it watches.
template <class Record>
void watch(const zanthic::app::BrokerSettings& broker, const std::string& address,
           const char* kind) {
    using clock = std::chrono::steady_clock;
    zanthic::AQStream stream(broker.address.c_str(), broker.connectionOptions.c_str());
    std::unique_ptr<zanthic::AQReceiver> in;
    if (!subscribe(stream, in, address, kind)) return;
    if (++topicsSubscribed == 2)
        zanthic::app::notifySystemdReady("pipeline_probe", "subscribed to both topics");
    clock::time_point failingSince{};
    while (!zanthic::app::stopRequested()) {
        try {
            if (!in->receiver.fetch(in->message, qpid::messaging::Duration(200))) continue;
            failingSince = clock::time_point{};
            const double at = zanthic::pipeline::nowSeconds();
            in->session->acknowledge(in->message, false);
            std::unique_ptr<Record> record(unpackMessage<Record>(in->message));
            std::ostringstream line;
            line.precision(6);
            line << kind << ' ' << std::fixed << at << ' ';
            if (record)
                line << describe(*record, in->message.getContentSize());
            else
                line << "undecodable " << in->message.getContentSize();
            line << identity(in->message, kind);
            emit(line.str());
        } catch (const qpid::messaging::MessagingException& e) {
            const clock::time_point now = clock::now();
            if (failingSince == clock::time_point{}) {
                failingSince = now;
                emit(std::string("# ") + kind + ": " + e.what());
            } else if (now - failingSince > std::chrono::seconds(3)) {
                emit(std::string("# ") + kind + ": still failing, subscribing again");
                in.reset();
                stream.disconnect();
                if (!subscribe(stream, in, address, kind)) return;
                failingSince = clock::time_point{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string videoAddress = kVideoTopicAddress;
    std::string facesAddress = kFaceTopicAddress;
    int seconds = 0;
    zanthic::app::Options options(
        "pipeline_probe",
        "Prints one time-stamped line per message on the video and "
        "face topics (\"video T BYTES MARK id=ID ct=MS\", \"faces T N x,y,w,h... cid=ID "
        "ct=MS\"; an absent id is \"-\", an absent creation time 0).");
    zanthic::app::BrokerSettings broker;
    broker.addTo(options);
    options.addString("video-address", "ADDR", "image topic to watch", &videoAddress);
    options.addString("faces-address", "ADDR", "region-list topic to watch", &facesAddress);
    options.addInt("seconds", "N", "stop after N seconds (0: at SIGINT/SIGTERM)", &seconds);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;

    zanthic::app::installStopSignals();
    std::thread videoThread(watch<ImageRecord>, std::cref(broker), videoAddress, "video");
    std::thread facesThread(watch<ImageRegionListRecord>, std::cref(broker), facesAddress, "faces");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!zanthic::app::stopRequested()) {
        if (seconds > 0 && std::chrono::steady_clock::now() >= end) zanthic::app::requestStop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    videoThread.join();
    facesThread.join();
    return 0;
}
