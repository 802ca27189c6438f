// aq_record: writes every message of some addresses to an Avro object
// container file (Avro C, deflate), one record per message, until SIGINT or
// SIGTERM, --seconds or --max-bytes. The file is flushed regularly, so a
// SIGKILL loses at most the last interval, and closed whole at every other end.
// With NOTIFY_SOCKET set it says READY=1 once it records (subscribed, file made).
//
// Exception boundary: main turns a RecordingError or a messaging failure into
// a line and status 1, after closing the file.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "RecordLimits.h"
#include "RecordSettings.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/AQStream.h"
#include "zanthic/FrameAge.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/app/SystemdNotify.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/tools/RecordingError.h"
#include "zanthic/tools/RecordingWriter.h"
#include "zanthic/tools/SequenceGaps.h"
#include "zanthic/tools/Subscriptions.h"
#include "zanthic/tools/connectOrSay.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Filled in through a reference, so that the counts gathered so far are still there for main's
// last line when record() ends by an exception.
struct Tally {
    // Messages handed to the writer, which may be more than reached the file; main compares the
    // two at the end.
    uint64_t messages = 0;
    // Sum of the encoded sizes before compression, the figure that --max-bytes limits.
    uint64_t bytes = 0;
    uint64_t tooLarge = 0;
    uint64_t missed = 0;  // gaps in the frames' ids: dropped before the recorder read them
    // Stays as it is when a signal or a failure ends the recording; only the two limits replace
    // it.
    const char* end = "stopped";
};

// Records until a stop, a limit, or a failure (thrown).
void record(zanthic::tools::Subscriptions& subscriptions, zanthic::tools::RecordingWriter& writer,
            const RecordSettings& settings, Tally& tally) {
    const Clock::time_point start = Clock::now();
    Clock::time_point flushDue = start + milliseconds(settings.flushMs);
    qpid::messaging::Message message;
    // One counter per address, so the ids of one subscription are not measured against those of
    // another.
    std::vector<zanthic::tools::SequenceGaps> gaps(settings.addresses.size());
    while (!zanthic::app::stopRequested()) {
        // Looked at once per pass, so with no traffic the recording ends at most about 100 ms
        // after its time.
        if (settings.limits.timeIsUp(Clock::now() - start)) {
            tally.end = "--seconds reached";
            return;
        }
        size_t index = 0;
        // The short wait lets the loop get to the stop request, the time limit and the flush when
        // nothing arrives.
        if (subscriptions.next(message, index, qpid::messaging::Duration(100))) {
            // Counted before the size checks: a message that is too large did arrive, so it
            // belongs in tooLarge and must not show up as a gap as well.
            tally.missed += gaps[index].add(message.getMessageId());
            zanthic::tools::RecordedMessage recorded = zanthic::tools::recordedFrom(
                message, settings.addresses[index], zanthic::epochMillis());
            const size_t size = zanthic::tools::RecordingWriter::encodedSize(recorded);
            // This test comes before the byte limit, so a message that could never be recorded is
            // skipped and does not end the recording under --max-bytes.
            if (!writer.fits(recorded)) {
                ++tally.tooLarge;
                zanthic::common::sayLimited(
                    "too large", "aq_record: a message of " + std::to_string(recorded.body.size()) +
                                     " bytes is larger than a block, not recorded (raise --block-bytes)");
            } else if (settings.limits.wouldPass(tally.bytes, size)) {
                // The message that would pass the limit is neither written nor acknowledged. With
                // a limit of 100 and 60 bytes written, one of 40 is still recorded and one of 41
                // ends the run.
                tally.end = "--max-bytes reached";
                return;
            } else {
                writer.append(recorded);
                ++tally.messages;
                tally.bytes += size;
            }
            // Comes after append(), so a message whose append throws is not acknowledged. Messages
            // that were too large are acknowledged too, as they are done with.
            subscriptions.acknowledge();
        }
        // Outside the branch above, so a block that is partly filled gets flushed even when the
        // traffic has ceased.
        if (Clock::now() >= flushDue) {
            writer.flush();
            // Counted from the end of the flush, so a flush slower than the interval is not
            // followed at once by another.
            flushDue = Clock::now() + milliseconds(settings.flushMs);
        }
    }
}

int sayExists(const std::string& out) {
    std::cerr << "aq_record: " << out
              << " exists already; it is not overwritten (give --force to overwrite it)"
              << std::endl;
    return 2;
}

// Closes the file (a second call does nothing); a failure sets status 1.
void closeRecording(zanthic::tools::RecordingWriter& writer, int& status) {
    try {
        writer.close();
    } catch (const zanthic::tools::RecordingError& e) {
        std::cerr << "aq_record: " << e.what() << std::endl;
        status = 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    zanthic::app::Options options(
        "aq_record",
        "Writes every message of the addresses to FILE, an Avro object container file (deflate)\n"
        "that any Avro implementation reads: one record per message with the address, the\n"
        "arrival time (ms since the epoch), message-id, correlation-id, creation-time, content\n"
        "type and body. SIGINT or SIGTERM close the file whole; a SIGKILL loses at most what\n"
        "arrived since the last flush. aq_replay publishes a recording again.\n"
        "A bare node name is taken for the video or face topic it names (vision.VideoTopic1);\n"
        "any other needs its whole address. The file is made once the subscriptions stand,\n"
        "and the count at the end is of what the file holds.");
    RecordSettings settings;
    settings.addTo(options);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    if (const zanthic::app::Problem problem = settings.problem(options.positional()))
        return options.usageError(problem);
    zanthic::app::BrokerSettings& broker = settings.broker;
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;
    for (size_t i = 0; i < settings.addresses.size(); ++i)
        if (settings.addresses[i] != options.positional()[i])
            std::cout << "aq_record: recording the topic " << settings.addresses[i] << std::endl;
    // Refused before connecting; the file itself is made once the subscriptions
    // stand, so a start that fails leaves none behind.
    if (!settings.force && ::access(settings.out.c_str(), F_OK) == 0)
        return sayExists(settings.out);

    zanthic::app::installStopSignals();
    zanthic::app::limitTimeToStop("aq_record");
    zanthic::common::limitRepeatedLines(true);
    std::unique_ptr<zanthic::tools::RecordingWriter> writer;
    zanthic::AQStream stream(broker.address.c_str(), broker.connectionOptions.c_str());
    if (!zanthic::tools::connectOrSay(stream, "aq_record", broker.address)) return 1;
    Tally tally;
    int status = 0;
    try {
        zanthic::tools::Subscriptions subscriptions(stream, settings.addresses,
                                                    static_cast<uint32_t>(settings.prefetch));
        try {
            writer.reset(new zanthic::tools::RecordingWriter(
                settings.out, settings.force, static_cast<size_t>(settings.blockBytes),
                settings.mode));
        } catch (const zanthic::tools::RecordingExists&) {
            zanthic::app::requestStop();
            subscriptions.close();
            stream.disconnect();
            return sayExists(settings.out);
        }
        std::cout << "aq_record: recording " << zanthic::tools::nodeNames(settings.addresses)
                  << " to " << settings.out << std::endl;
        zanthic::app::notifySystemdReady("aq_record", "recording");
        try {
            record(subscriptions, *writer, settings, tally);
        } catch (const qpid::messaging::MessagingException& e) {
            std::cerr << "aq_record: " << e.what() << std::endl;
            status = 1;
        }
        // The file first; then a broker that does not answer holds the end for a short time only.
        closeRecording(*writer, status);
        zanthic::app::requestStop();
        subscriptions.close();
    } catch (const qpid::messaging::MessagingException& e) {
        std::cerr << "aq_record: " << e.what() << std::endl;
        status = 1;
    } catch (const zanthic::tools::RecordingError& e) {
        std::cerr << "aq_record: " << e.what() << std::endl;
        status = 1;
    }
    if (!writer) {  // the start failed: nothing was made
        zanthic::app::requestStop();
        stream.disconnect();
        return status;
    }
    closeRecording(*writer, status);
    // What the file holds for certain, not what was handed to it.
    std::cout << "aq_record: " << tally.end << "; recorded " << writer->messagesWritten()
              << " messages (" << writer->bytesWritten() << " bytes) to " << settings.out;
    if (tally.messages > writer->messagesWritten())
        std::cout << "; " << tally.messages - writer->messagesWritten()
                  << " messages taken could not be written";
    if (tally.missed)
        std::cout << "; " << tally.missed
                  << " frames missing from the ids (dropped before aq_record read them)";
    if (tally.tooLarge) std::cout << "; " << tally.tooLarge << " too large for a block, not recorded";
    std::cout << std::endl;
    zanthic::app::requestStop();
    stream.disconnect();
    return status;
}
