#pragma once
// The system's broker topology: the four nodes it talks through, the address
// form that names a node (its name, then the options that make the broker
// create it as a topic or a queue on first use), and the content type that
// each kind of body travels with. Every address text is written once, here.
#include <array>
#include <cstddef>
#include <string>

#include "zanthic/common/Problem.h"

namespace zanthic {
namespace topology {

inline constexpr char kTopicOptions[] = "; {create: always, node: {type: topic}}";
inline constexpr char kQueueOptions[] = "; {create: always, node: {type: queue}}";

// The node names: image records, face-region lists, and the start commands
// of the camera and the face-detection services.
inline constexpr char kVideoTopicName[] = "vision.VideoTopic1";
inline constexpr char kFaceTopicName[] = "vision.FaceTopic1";
inline constexpr char kCamCmdQueueName[] = "vision.CamCmdQueue1";
inline constexpr char kFaceCmdQueueName[] = "vision.FaceCmdQueue1";

// The address of a topic or a queue of that name, in the system's form.
inline std::string topicAddress(const std::string& name) {
    return name + kTopicOptions;
}
inline std::string queueAddress(const std::string& name) {
    return name + kQueueOptions;
}

// The camera every program serves unless told another: its topics are the
// fixed ones above.
inline constexpr char kDefaultSourceId[] = "cam0";
// The detector id every face list carries.
inline constexpr char kDefaultDetectorId[] = "faceDetect0";
inline constexpr std::size_t kMaxSourceIdLength = 64;

// Why id cannot name a camera (it goes into topic names, routing keys and
// message ids), or none: 1 to 64 letters, digits, '_' or '-'.
inline common::Problem sourceIdProblem(const std::string& id) {
    if (id.empty() || id.size() > kMaxSourceIdLength)
        return common::Problem("a source id must have 1 to 64 characters");
    for (char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            return common::Problem("a source id holds only letters, digits, '_' and '-', not '" +
                                   id + "'");
    }
    return {};
}

// A camera's own topics: the fixed ones for the default camera, the fixed
// name with ".<id>" after it for any other (vision.VideoTopic1.cam1), so that
// one binding on "vision.VideoTopic1.#" takes the frames of every camera.
inline std::string cameraTopicName(const char* fixedName, const std::string& sourceId) {
    return sourceId == kDefaultSourceId ? std::string(fixedName)
                                        : std::string(fixedName) + "." + sourceId;
}
inline std::string videoTopicAddress(const std::string& sourceId) {
    return topicAddress(cameraTopicName(kVideoTopicName, sourceId));
}
inline std::string faceTopicAddress(const std::string& sourceId) {
    return topicAddress(cameraTopicName(kFaceTopicName, sourceId));
}

// A camera's own command queues, named the same way (vision.CamCmdQueue1.cam1),
// so that a START for one camera reaches only that camera's hosts.
inline std::string camCmdQueueAddress(const std::string& sourceId) {
    return queueAddress(cameraTopicName(kCamCmdQueueName, sourceId));
}
inline std::string faceCmdQueueAddress(const std::string& sourceId) {
    return queueAddress(cameraTopicName(kFaceCmdQueueName, sourceId));
}

// The camera whose video topic address names (cam0 for vision.VideoTopic1,
// ID for vision.VideoTopic1.ID), or "" when it names no camera's video topic.
inline std::string sourceIdOfVideoAddress(const std::string& address) {
    const std::string name = address.substr(0, address.find(';'));
    const std::string fixed = kVideoTopicName;
    auto end = name.find_last_not_of(' ');
    const std::string trimmed = end == std::string::npos ? "" : name.substr(0, end + 1);
    if (trimmed == fixed) return kDefaultSourceId;
    if (trimmed.size() <= fixed.size() + 1 || trimmed.compare(0, fixed.size() + 1, fixed + ".") != 0)
        return "";
    const std::string id = trimmed.substr(fixed.size() + 1);
    return sourceIdProblem(id) ? "" : id;
}

// The detector pool's queue: the broker fills it from every camera's video
// topic, keeps only the newest few frames and hands each to one detector. It
// is set up with the broker (scripts/broker), never made by a detector, so a
// detector cannot make an unbound queue of that name.
inline constexpr char kFacePoolQueueName[] = "vision.FacePool1";
inline std::string facePoolAddress() {
    return std::string(kFacePoolQueueName) + "; {create: never, node: {type: queue}}";
}
// The pooled detectors' command queue (PAUSE, RESUME, STOP; they start at
// once): apart from cam0's, so that they take no START meant for its detector.
inline constexpr char kFacePoolCmdQueueName[] = "vision.FacePoolCmdQueue1";

namespace detail {

// name followed by options, zero-terminated, made at compile time so that
// the fixed addresses below stay constants without their text written twice.
template <std::size_t N, std::size_t M>
constexpr std::array<char, N + M - 1> joined(const char (&name)[N], const char (&options)[M]) {
    std::array<char, N + M - 1> text{};
    for (std::size_t i = 0; i + 1 < N; ++i) text[i] = name[i];
    for (std::size_t i = 0; i < M; ++i) text[N - 1 + i] = options[i];
    return text;
}

inline constexpr auto kVideoTopic = joined(kVideoTopicName, kTopicOptions);
inline constexpr auto kFaceTopic = joined(kFaceTopicName, kTopicOptions);
inline constexpr auto kCamCmdQueue = joined(kCamCmdQueueName, kQueueOptions);
inline constexpr auto kFaceCmdQueue = joined(kFaceCmdQueueName, kQueueOptions);

}  // namespace detail
}  // namespace topology
}  // namespace zanthic

// Content types the senders set.
constexpr const char* kImageRecordContentType = "application/image-record";
// An ImageRecord whose data is a JPEG stream (widthStep 0).
constexpr const char* kImageRecordJpegContentType = "application/image-record+jpeg";
constexpr const char* kImageRegionsContentType = "application/image-regions";
constexpr const char* kServiceCommandContentType = "application/service-command";

// The system's addresses.
constexpr const char* kVideoTopicAddress = zanthic::topology::detail::kVideoTopic.data();
constexpr const char* kFaceTopicAddress = zanthic::topology::detail::kFaceTopic.data();
constexpr const char* kCamCmdQueueAddress = zanthic::topology::detail::kCamCmdQueue.data();
constexpr const char* kFaceCmdQueueAddress = zanthic::topology::detail::kFaceCmdQueue.data();
