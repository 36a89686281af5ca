// The companion-relay service as local clients and the phone meet it: the real launcher with
// the paired-device link, relay clients (wrist-clockface processes) starting the daemon by
// their first request, and the phone's end of the clock-face sync channel receiving each
// request as out-of-band data.

#include <gtest/gtest.h>

#include "common/archive/Decoder.h"
#include "daemons/tiklotimekitd/test/PhoneSyncDevice.h"

namespace tiklotimekitd::testing {
namespace {

// What one out-of-band message of the wrist held.
struct OutOfBand {
    std::int64_t type = -1;
    common::Value message;
    bool operator==(const OutOfBand&) const = default;
};

OutOfBand decoded(const common::Bytes& data) {
    auto archive = common::plist::read(data);
    if (!archive) return {};
    auto decoder = common::archive::Decoder::open(*archive);
    if (!decoder) return {};
    return {decoder->decodeInt64("com.tamsor.tiklotimekit.messageType").value_or(-1),
            decoder->decodeValue("com.tamsor.tiklotimekit.message").value_or(common::Value())};
}

class CompanionRelayTest : public PhoneSyncDevice {
protected:
    bool phoneHasData(std::size_t count) {
        return phone_->state.waitUntil([count](const PhoneState& s) { return s.data.size() >= count; });
    }
    std::vector<OutOfBand> received() {
        std::vector<OutOfBand> out;
        for (const common::Bytes& data : phone_->state.snapshot().data) out.push_back(decoded(data));
        return out;
    }
};

TEST_F(CompanionRelayTest, RequestsOfEveryClientReachThePhoneInArrivalOrder) {
    auto first = client("relay");
    auto second = client("relay");
    first->send("go");
    second->send("go");
    first->send("viewed memories-1");
    ASSERT_TRUE(phoneHasData(1));
    second->send("bugrel {\"logs\": [\"a\", \"b\"], \"kind\": \"upnext\"}");
    ASSERT_TRUE(phoneHasData(2));
    first->send("viewed memories-2");
    ASSERT_TRUE(phoneHasData(3));
    common::Value logs(common::Dictionary{{"logs", common::Value(common::Array{common::Value("a"), common::Value("b")})}, {"kind", "upnext"}});
    EXPECT_EQ(received(), (std::vector<OutOfBand>{{2, common::Value("memories-1")}, {3, logs}, {2, common::Value("memories-2")}}));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "sent up next log collection message to companion"));
}

TEST_F(CompanionRelayTest, AClientWithoutTheEntitlementIsRefusedAndNothingReachesThePhone) {
    auto refused = client("relay", false);
    refused->send("go");
    refused->send("viewed memories-1");
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "refusing a client without the com.tamsor.tiklotimekit.companionrelay.client entitlement"));
    // An entitled client's request after it is the first the phone gets.
    auto entitled = client("relay");
    entitled->send("go");
    entitled->send("viewed memories-2");
    ASSERT_TRUE(phoneHasData(1));
    EXPECT_EQ(received(), (std::vector<OutOfBand>{{2, common::Value("memories-2")}}));
}

}  // namespace
}  // namespace tiklotimekitd::testing
