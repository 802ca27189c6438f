#pragma once
// The system's broker topology: the four nodes it talks through, the address
// form that names a node (its name, then the options that make the broker
// create it as a topic or a queue on first use), and the content type that
// each kind of body travels with. Every address text is written once, here.
#include <array>
#include <cstddef>
#include <string>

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
constexpr const char* kImageRegionsContentType = "application/image-regions";
constexpr const char* kServiceCommandContentType = "application/service-command";

// The system's addresses.
constexpr const char* kVideoTopicAddress = zanthic::topology::detail::kVideoTopic.data();
constexpr const char* kFaceTopicAddress = zanthic::topology::detail::kFaceTopic.data();
constexpr const char* kCamCmdQueueAddress = zanthic::topology::detail::kCamCmdQueue.data();
constexpr const char* kFaceCmdQueueAddress = zanthic::topology::detail::kFaceCmdQueue.data();
