// Unlocking with the phone against the paired-device link in this process, the phone scripted:
// its answers, a wrong passcode that never reaches it, and silence.
#include "platform/sharing/UnlockManager.h"

#include <gmock/gmock.h>

#include "platform/companion/CompanionConstants.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/Semaphore.h"
#include "tests/peers/phone/InProcessLink.h"
#include "tests/peers/phone/UnlockAnswers.h"

namespace platform::sharing {
namespace {

struct Outcome {
    bool success = false;
    std::optional<common::Error> error;
};

class UnlockManagerTest : public device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto phone = link_->connectPhone(kUnlockChannel);
        ASSERT_TRUE(phone) << phone.error().description();
        phone_ = std::move(*phone);
        ASSERT_TRUE(device().setPasscode("123456"));
    }
    void TearDown() override {
        phone_.reset();
        link_.reset();
        InProcessDeviceTest::TearDown();
    }
    // Asks, and waits for the completion (the phone's part runs meanwhile in `phone`).
    Outcome enable(const std::string& passcode, const std::function<void()>& phone = {}) {
        Outcome outcome;
        Semaphore done(0);
        UnlockManager::sharedUnlockManager().enableUnlockWithDevice(std::string(companion::kDefaultPairedDevice), false, passcode,
                                                                    [&](bool success, std::optional<common::Error> error) {
                                                                        outcome = {success, std::move(error)};
                                                                        done.signal();
                                                                    });
        if (phone) phone();
        done.wait();
        return outcome;
    }

    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
};

TEST_F(UnlockManagerTest, ThePhonesAnswerCompletesTheRequestWhichNeverCarriesThePasscode) {
    struct Case {
        std::int64_t answer;
        bool success;
    };
    for (const Case c : {Case{0, true}, Case{kUnlockErrorPhoneLocked, false}, Case{7, false}}) {
        SCOPED_TRACE(c.answer);
        std::optional<companion::IncomingMessage> request;
        const Outcome outcome = enable("123456", [&] { request = peers::phone::answerUnlockRequest(*phone_, c.answer); });
        ASSERT_TRUE(request);
        EXPECT_EQ(request->message.size(), 2u);  // the request and FromKey
        for (const auto& [key, value] : request->message) EXPECT_EQ(value.description().find("123456"), std::string::npos) << key;
        EXPECT_EQ(outcome.success, c.success);
        if (c.success) continue;
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), kUnlockErrorDomain);
        EXPECT_EQ(outcome.error->code(), c.answer);
    }
}

TEST_F(UnlockManagerTest, AWrongPasscodeIsRefusedOnTheWristWithoutAskingThePhone) {
    const Outcome outcome = enable("000000");
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kUnlockErrorWrongPasscode);
    EXPECT_FALSE(phone_->awaitMessage({}, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace platform::sharing
