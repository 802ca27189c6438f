// What a sender reports for each way the broker settles a delivery.
#include "internal/SendOutcome.h"

#include <gtest/gtest.h>

#include <string>

namespace qpid {
namespace messaging {
namespace internal {
namespace {

TEST(SendOutcome, settlementStatesMapToWhatTheSenderReports) {
    struct Case {
        enum proton::transfer::state state;
        SendOutcome outcome;
        const char* text;  // of the SendError, "" when the send succeeds
    } cases[] = {
        {proton::transfer::ACCEPTED, SendOutcome::Accepted, ""},
        {proton::transfer::NONE, SendOutcome::Accepted, ""},  // settled without a state
        {proton::transfer::RECEIVED, SendOutcome::Accepted, ""},
        {proton::transfer::REJECTED, SendOutcome::Rejected, "rejected"},
        {proton::transfer::RELEASED, SendOutcome::Released, "released"},
        {proton::transfer::MODIFIED, SendOutcome::Released, "released"},
    };
    for (const auto& c : cases) {
        const SendOutcome outcome = outcomeOfSettlement(c.state);
        EXPECT_EQ(outcome, c.outcome) << "state " << c.state;
        if (*c.text) {
            EXPECT_EQ(std::string(outcomeText(outcome)), c.text) << "state " << c.state;
        }
    }
}

}  // namespace
}  // namespace internal
}  // namespace messaging
}  // namespace qpid
