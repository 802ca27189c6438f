// aq_replay: publishes a recording of aq_record again, with its pacing and
// its messages' properties, so that a pipeline runs on it as on the camera.
// --list prints the messages instead, publishing nothing.
//
// Exception boundary: main turns a RecordingError or a messaging failure
// into a line and status 1.
#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "AddressFilter.h"
#include "AddressMap.h"
#include "PassIds.h"
#include "ReplayClock.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/AQStream.h"
#include "zanthic/FrameAge.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/tools/RecordingError.h"
#include "zanthic/tools/RecordingReader.h"
#include "zanthic/tools/connectOrSay.h"

namespace {

using Clock = ReplayClock::Clock;

// The options in main are given the addresses of these fields, so the object has to stay in place
// until the command line is parsed.
struct ReplaySettings {
    std::string file;
    double speed = 1.0;
    double maxWaitSeconds = ReplayClock::kDefaultMaxWaitSeconds;
    bool loop = false;
    int minLoopPauseMs = 100;
    bool keepTimes = false;
    bool list = false;
    std::string addressMap;
    bool otherAddresses = false;
    bool anyAddress = false;
};

// Where recorded messages go, and which of them go at all.
struct Routing {
    // The map is applied first and the filter judges its result, so a message is let through or
    // skipped by where it would go, not by where it was recorded.
    AddressMap map;
    AddressFilter filter;
};

// One sender per address, made when its first message goes out. Each send
// waits for the broker's acceptance: a refusal is reported, and nothing is
// still on its way when the connection closes at the end. Every few seconds
// a line says how far it got.
class Publishers {
  public:
    static constexpr std::chrono::seconds kProgressEvery{5};

    // The time starts at construction, so the first progress line comes five seconds later at the
    // earliest.
    explicit Publishers(zanthic::AQStream& stream)
        : stream_(stream), lastLineAt_(Clock::now()) {}
    void send(const std::string& address, const qpid::messaging::Message& message) {
        // The reference is to the map's own entry, empty for a new address and filled below. If
        // createSender throws, the entry stays empty and a later send would try again.
        std::unique_ptr<zanthic::AQSender>& sender = senders_[address];
        if (!sender) sender.reset(stream_.createSender(address.c_str()));
        sender->sender.send(message, true);
        // Counted after the send, which throws on failure, so a refused message is not in the
        // count.
        ++sent_;
        const Clock::time_point now = Clock::now();
        if (now - lastLineAt_ < kProgressEvery) return;
        // The rate covers the time since the last line, not the whole run: 150 messages in 6
        // seconds give 25.0/s. The return above ensures at least five seconds here, so the
        // division is never by zero.
        const double seconds = std::chrono::duration<double>(now - lastLineAt_).count();
        // A stream of its own keeps std::fixed and the precision from staying set on std::cout.
        std::ostringstream line;
        line << "aq_replay: published " << sent_ << " messages so far ("
             << std::fixed << std::setprecision(1) << (sent_ - sentAtLine_) / seconds << "/s)";
        std::cout << line.str() << std::endl;
        lastLineAt_ = now;
        sentAtLine_ = sent_;
    }
    // The links end with the connection (AQStream::disconnect).
    void close() { senders_.clear(); }

  private:
    // Held by reference, so the stream must outlive this object.
    zanthic::AQStream& stream_;
    std::map<std::string, std::unique_ptr<zanthic::AQSender>> senders_;
    uint64_t sent_ = 0;
    uint64_t sentAtLine_ = 0;
    Clock::time_point lastLineAt_;
};

// The cast cuts off fractions of a clock tick. main bounds the seconds to 86400 before this is
// called, so the result fits the clock's duration.
Clock::duration maxWait(const ReplaySettings& settings) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(settings.maxWaitSeconds));
}

// Sleeps until when, waking for a stop.
void sleepUntil(Clock::time_point when) {
    // Sleeping at most 50 ms at a time lets a stop be noticed soon even in a long gap. The
    // function returns both when the time has come and on a stop, so the caller must ask which it
    // was. A time already past returns at once.
    while (!zanthic::app::stopRequested()) {
        const Clock::time_point now = Clock::now();
        if (now >= when) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(when - now, std::chrono::milliseconds(50)));
    }
}

// first, last and lastSent mean something only when messages is above 0.
struct Pass {
    uint64_t messages = 0;
    uint64_t skipped = 0;  // of addresses the filter keeps out
    std::string problem;   // why the file did not read to its end
    int64_t first = 0;
    int64_t last = 0;
    // The planned time from the clock, not the moment the broker accepted the message.
    Clock::time_point lastSent;
};

// Publishes the recording once, starting at start.
Pass replayOnce(const ReplaySettings& settings, const Routing& routing, Publishers& publishers,
                ReplayClock& clock, Clock::time_point start, uint64_t number) {
    // A new reader for each pass starts at the beginning of the file again. Its constructor can
    // throw RecordingError, also in a later pass if the file has gone; main catches it.
    zanthic::tools::RecordingReader reader(settings.file);
    zanthic::tools::RecordedMessage recorded;
    Pass pass;
    while (!zanthic::app::stopRequested() && reader.next(recorded)) {
        const std::string address = routing.map.map(recorded.address);
        if (!routing.filter.allows(address)) {
            // Just the first skipped message of a pass gets a line, and the others are only
            // counted. A skipped message does not reach the clock, so the next gap runs from the
            // last message that passed the filter.
            if (pass.skipped++ == 0)
                std::cout << "aq_replay: not publishing what was recorded on " << address
                          << ": not a data topic (" << AddressFilter::flagFor(address)
                          << " publishes it)" << std::endl;
            continue;
        }
        // The pass is anchored at the first message that is published, not the first in the file,
        // so skipped messages at the beginning cause no wait.
        if (pass.messages == 0) {
            pass.first = recorded.arrivalTime;
            // start is on the steady clock, which has no date, so its wall-clock time is found
            // from its distance to now: with start 200 ms ahead, it is the present epoch time plus
            // 200. A start already past gives a negative distance and works the same way.
            clock.startPass(recorded.arrivalTime, start,
                            zanthic::epochMillis() +
                                std::chrono::duration_cast<std::chrono::milliseconds>(start - Clock::now())
                                    .count());
        }
        // Called once per published message and in file order, since the clock measures from the
        // message before. lastShortened and epochTime below refer to this call, so they must come
        // after it.
        pass.lastSent = clock.sendTime(recorded.arrivalTime);
        if (clock.lastShortened() > Clock::duration::zero()) {
            std::ostringstream line;
            // The full gap is the part cut off plus the largest wait: a gap of 90 s with a limit
            // of 60 is cut by 30, and 30 + 60 gives the 90 printed.
            line << "aq_replay: a gap of "
                 << std::chrono::duration<double>(clock.lastShortened() + maxWait(settings)).count()
                 << " s in the recording (after --speed) is shortened to "
                 << settings.maxWaitSeconds << " s (--max-wait)";
            zanthic::common::sayLimited("wait shortened", line.str());
        }
        sleepUntil(pass.lastSent);
        // sleepUntil also returns early on a stop; without this check the message would go out
        // before its time.
        if (zanthic::app::stopRequested()) break;
        qpid::messaging::Message message = zanthic::tools::messageFrom(recorded);
        // This replaces the recorded creation-time that the message would otherwise keep. A
        // recorded 0, meaning none, stays 0.
        if (!settings.keepTimes) message.setCreationTime(clock.epochTime(recorded.creationTime));
        // Both ids are changed with the same pass number, so a list still names its frame: in pass
        // 2 a message-id cam0:RUN:17 and a correlation-id equal to it both become
        // cam0:RUN.pass2:17.
        message.setMessageId(idOfPass(recorded.messageId, number));
        message.setCorrelationId(idOfPass(recorded.correlationId, number));
        publishers.send(address, message);
        ++pass.messages;
        // Set after the send, so first to last spans exactly the messages counted in the pass.
        pass.last = recorded.arrivalTime;
    }
    // Known only once reading has ended, so the messages before the bad part have already been
    // published.
    pass.problem = reader.problem();
    if (!pass.problem.empty()) std::cout << "aq_replay: " << pass.problem << std::endl;
    return pass;
}

int replay(const ReplaySettings& settings, const Routing& routing, Publishers& publishers) {
    // One clock serves all passes; startPass sets it anew at the first message of each.
    ReplayClock clock(settings.speed, maxWait(settings));
    uint64_t total = 0;
    uint64_t skipped = 0;
    uint64_t passes = 0;
    int status = 0;
    Clock::time_point start = Clock::now();
    for (;;) {
        // A pass that publishes nothing ends the loop below, so the numbers run 1, 2, 3 without
        // gaps.
        Pass pass = replayOnce(settings, routing, publishers, clock, start, passes + 1);
        total += pass.messages;
        skipped += pass.skipped;
        if (pass.messages > 0) ++passes;
        if (!pass.problem.empty()) {
            // A file that does not read whole is not played again and again.
            if (settings.loop)
                std::cout << "aq_replay: the recording does not read whole; --loop stops"
                          << std::endl;
            status = 1;
            break;
        }
        // Without the test for an empty pass, --loop would read a file with nothing to publish
        // over and over without ever waiting, since there is no last send to count from.
        if (!settings.loop || pass.messages == 0 || zanthic::app::stopRequested()) break;
        // With the default minimum of 100 ms, an average gap of 40 ms gives a pause of 100 and one
        // of 250 ms gives 250. Counting from the planned last send keeps the time spent on sending
        // from adding to the pause.
        start = pass.lastSent +
                std::max<Clock::duration>(clock.gapAfterPass(pass.first, pass.last, pass.messages),
                                          std::chrono::milliseconds(settings.minLoopPauseMs));
    }
    // A messaging failure leaves this function as an exception, so this summary appears only when
    // the replay ended by itself, at a stop or at a part that does not read.
    std::cout << "aq_replay: published " << total << " messages of " << settings.file << " ("
              << passes << (passes == 1 ? " pass)" : " passes)");
    if (skipped) std::cout << "; " << skipped << " messages of other addresses not published";
    std::cout << std::endl;
    return status;
}

// One line per message: address, arrival, ids, creation-time, content type, body size.
int list(const ReplaySettings& settings) {
    zanthic::tools::RecordingReader reader(settings.file);
    zanthic::tools::RecordedMessage m;
    while (reader.next(m)) {
        std::cout << m.arrivalTime << '\t' << m.address << '\t' << m.messageId << '\t'
                  << m.correlationId << '\t' << m.creationTime << '\t' << m.contentType << '\t'
                  << m.body.size() << '\n';
    }
    // The lines above end in a plain newline, which keeps a long list fast; flushing here puts
    // them out before a problem is written to the error stream.
    std::cout << std::flush;
    // Messages read before the problem stay listed, and only the status and the error line tell
    // that the list is not whole.
    if (reader.problem().empty()) return 0;
    std::cerr << "aq_replay: " << reader.problem() << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    zanthic::app::Options options(
        "aq_replay",
        "Publishes a recording made by aq_record to the addresses it was recorded on, with the\n"
        "recorded gaps between arrivals and the messages' message-id, correlation-id, content\n"
        "type and body. The creation-time is moved onto the replay's clock as the arrival\n"
        "times are (a picture is as old at each hop as it was when recorded, and a frame and\n"
        "its list still agree); --keep-times keeps it as recorded. With --loop each later\n"
        "pass marks the ids with its number (cam0:RUN:17 becomes cam0:RUN.pass2:17), so that\n"
        "a display takes them as new frames. A recording that does not read whole ends with\n"
        "status 1 after what it holds, and is not looped.\n"
        "Only what was recorded on the video and face topics (every camera's) and on the nodes\n"
        "--address-map maps to is published; --other-addresses adds other nodes, and only\n"
        "--any-address adds the command queues, so that a recording cannot command a service.");
    zanthic::app::BrokerSettings broker;
    broker.addTo(options);
    ReplaySettings settings;
    options.addDouble("speed", "X", "play X times as fast (0.5: half as fast)", &settings.speed);
    options.addDouble("max-wait", "S",
                      "wait at most S seconds between two messages; a longer gap is shortened",
                      &settings.maxWaitSeconds);
    options.addFlag("loop", "start again at the end, until SIGINT or SIGTERM", &settings.loop);
    options.addInt("min-loop-pause", "MS",
                   "--loop waits one average gap of the recording between passes, at least MS",
                   &settings.minLoopPauseMs);
    options.addFlag("keep-times", "publish the creation-times as recorded", &settings.keepTimes);
    options.addString("address-map", "FROM=TO[,FROM=TO...]",
                      "publish what was recorded on node FROM to node TO instead",
                      &settings.addressMap);
    options.addFlag("other-addresses",
                    "also publish what was recorded on other nodes than the video and face topics "
                    "(never the command queues)",
                    &settings.otherAddresses);
    options.addFlag("any-address",
                    "publish what was recorded on any address, the command queues and raw AMQP "
                    "addresses included",
                    &settings.anyAddress);
    options.addFlag("list", "print one line per message (tab-separated) and publish nothing",
                    &settings.list);
    options.setPositional("FILE", 1, 1);
    // A value here means the program is to end now with that status.
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    Routing routing;
    zanthic::app::Problem problem = routing.map.parse(settings.addressMap);
    // --any-address wins when both flags are given.
    routing.filter = AddressFilter(settings.anyAddress       ? AddressFilter::Allow::AnyAddress
                                   : settings.otherAddresses ? AddressFilter::Allow::OtherAddresses
                                                             : AddressFilter::Allow::DataTopics);
    // This has to follow the assignment above, which replaces the whole filter and would drop
    // names added earlier.
    for (const auto& fromTo : routing.map.nodes()) routing.filter.allowNode(fromTo.second);
    // The first problem is said, as by every program.
    if (!problem && !(settings.speed > 0))
        problem = zanthic::app::Problem("--speed must be above 0");
    else if (!problem && !(settings.speed >= ReplayClock::kMinSpeed &&
                           settings.speed <= ReplayClock::kMaxSpeed))
        problem = zanthic::app::Problem("--speed must be between 0.001 and 1000000");
    if (!problem && (settings.minLoopPauseMs < 1 || settings.minLoopPauseMs > 3600000))
        problem = zanthic::app::Problem("--min-loop-pause must be between 1 and 3600000 ms");
    // The upper limit is one day. As with the speed, the negated form also refuses NaN.
    if (!problem && !(settings.maxWaitSeconds > 0 && settings.maxWaitSeconds <= 86400))
        problem = zanthic::app::Problem("--max-wait must be above 0 and at most 86400 seconds");
    if (problem) return options.usageError(problem);
    // setPositional asked for exactly one FILE, so after a successful parse there is a first
    // element.
    settings.file = options.positional().front();
    try {
        // Listing returns before the broker settings are resolved, so it needs no broker.
        if (settings.list) return list(settings);
        zanthic::tools::RecordingReader check(settings.file);  // a wrong file fails before connecting
    } catch (const zanthic::tools::RecordingError& e) {
        std::cerr << "aq_replay: " << e.what() << std::endl;
        return 1;
    }
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;

    zanthic::app::installStopSignals();
    zanthic::app::limitTimeToStop("aq_replay");
    zanthic::common::limitRepeatedLines(true);
    zanthic::AQStream stream(broker.address.c_str(), broker.connectionOptions.c_str());
    if (!zanthic::tools::connectOrSay(stream, "aq_replay", broker.address)) return 1;
    // Declared after stream, so it is destroyed first, as the reference it holds requires.
    Publishers publishers(stream);
    int status = 0;
    // Both kinds of failure are caught here rather than left to end the program, so the closing
    // steps below run after a failed replay too.
    try {
        status = replay(settings, routing, publishers);
    } catch (const qpid::messaging::MessagingException& e) {
        std::cerr << "aq_replay: " << e.what() << std::endl;
        status = 1;
    } catch (const zanthic::tools::RecordingError& e) {
        std::cerr << "aq_replay: " << e.what() << std::endl;
        status = 1;
    }
    zanthic::app::requestStop();  // a broker that does not answer holds the end for a short time only
    // The senders go while the stream they came from is still connected.
    publishers.close();
    stream.disconnect();
    return status;
}
