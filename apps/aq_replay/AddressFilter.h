#pragma once
// Which recorded messages aq_replay publishes. A recording is a file anyone
// can write, so by default only the data topics (the video and face topics,
// the default camera's and each camera's own) and the nodes named as targets
// of --address-map get its messages; --other-addresses adds any other node
// but the command queues and raw AMQP addresses ("/..."), which only
// --any-address lets through.
#include <set>
#include <string>

class AddressFilter {
  public:
    enum class Allow { DataTopics, OtherAddresses, AnyAddress };

    explicit AddressFilter(Allow allow = Allow::DataTopics) : allow_(allow) {}
    // A node that --address-map publishes to: the user named it.
    void allowNode(const std::string& node) { named_.insert(node); }
    // Whether a message for address (after --address-map) is published.
    bool allows(const std::string& address) const;
    // The flag that would let address through, for the message that says it is skipped.
    static const char* flagFor(const std::string& address);

    static bool isCommandOrRaw(const std::string& node);

  private:
    Allow allow_;
    std::set<std::string> named_;
};
