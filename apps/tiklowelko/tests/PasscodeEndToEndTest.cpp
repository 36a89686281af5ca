// The passcode step on a booted device: the phone pushes the passcode screen with a fire time,
// the wearer types the passcode on the shell's key pad, the phone hears what it may know (that
// a passcode is set and whether it is long, never the passcode), unlocking with the phone is
// refused while the phone is locked and retried, and a reset takes the passcode off the device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/tiklowelko/tests/SetupAppDeviceTest.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/SetupLinkProtocol.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/sharing/UnlockManager.h"

namespace tiklowelko {
namespace {

namespace link = platform::companionsetup::setuplink;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;

constexpr std::int64_t kPlainChip = 0x7002;
constexpr const char* kPasscode = "123456";

class PasscodeEndToEndTest : public testing::SetupAppDeviceTest {
protected:
    // The phone's next unlock request answered with `errorCode` (0: agreed); whether it carried
    // the passcode is recorded.
    bool phoneAnswersUnlock(std::int64_t errorCode) {
        return unlockPhone_->awaitAndRespond(
                   [](const platform::companion::IncomingMessage& m) {
                       auto request = m.message.find("Request");
                       return request != m.message.end() && request->second.stringOr("") == platform::sharing::kEnableUnlockRequest;
                   },
                   [&](const platform::companion::IncomingMessage& m) {
                       passcodeSent_ |= common::Value(m.message).description().find(kPasscode) != std::string::npos;
                       common::Dictionary answer{{"Success", errorCode == 0}};
                       if (errorCode != 0) answer["ErrorCode"] = errorCode;
                       return answer;
                   })
            .has_value();
    }
    // The phone's next setup report of `type`, each checked for the passcode.
    std::optional<common::Dictionary> phoneHears(const std::string& type) {
        auto report = phone_->awaitReport(type);
        if (report) passcodeSent_ |= common::Value(*report).description().find(kPasscode) != std::string::npos;
        return report;
    }
    // Data files of the device root holding `text` (programs, linked or copied in, are not data).
    std::vector<std::string> filesHolding(const std::string& text) const {
        std::vector<std::string> found;
        for (auto it = std::filesystem::recursive_directory_iterator(device_->root()); it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (it->is_symlink() || !it->is_regular_file()) continue;
            if ((it->status().permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), {});
            if (content.find(text) != std::string::npos) found.push_back(it->path().string());
        }
        return found;
    }

    std::unique_ptr<peers::phone::PhonePeer> unlockPhone_;
    bool passcodeSent_ = false;
};

TEST_F(PasscodeEndToEndTest, APasscodeTypedOnTheWristTurnsOnUnlockWithoutLeavingTheWrist) {
    ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen(kPlainChip));
    auto unlock = connectPhone(platform::sharing::kUnlockChannel);
    ASSERT_TRUE(unlock) << unlock.error().description();
    unlockPhone_ = std::move(*unlock);
    // Paired by now, as the phone leads these steps after pairing.
    ASSERT_THAT(phone_->peer().setPairedLink(true), Succeeded());
    ASSERT_NO_FATAL_FAILURE(phonePushes(3, "OYTermsViewController"));

    // Held until the phone's fire time: the placeholder stays and takes no taps meanwhile.
    ASSERT_THAT(phone_->push(9, 1.5), Succeeded());
    EXPECT_EQ(stack().back(), "OYTermsViewController");
    ASSERT_TRUE(waitUntil([&] {
        auto tree = ui_->tree();
        const common::Value* windows = tree ? tree->find("Windows") : nullptr;
        return windows && windows->array() && !windows->array()->empty() && windows->array()->front().boolAt("Interaction") == false;
    }, kWait));
    auto tapped = ui_->tapPoint(78, 100);
    ASSERT_TRUE(tapped) << tapped.error().description();
    EXPECT_FALSE(*tapped);
    ASSERT_TRUE(advanceUntil([&] { return !stack().empty() && stack().back() == "OYPasscodeController"; }, 5)) << ::testing::PrintToString(stack());

    for (const char* c = kPasscode; *c; ++c) ASSERT_THAT(ui_->tap(std::string("OYPasscodeController:key-") + *c), Succeeded()) << *c;
    ASSERT_THAT(ui_->tap("OYPasscodeController:ok"), Succeeded());
    auto set = phoneHears(link::kPasscodeSet);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->at(link::kSetKey).asBool(), true);
    EXPECT_EQ(set->at(link::kLongKey).asBool(), true);
    ASSERT_TRUE(phoneHears(link::kUnlockStarted));
    EXPECT_TRUE(waitUntil([] { return platform::profiles::ProfileConnection::shared().isPasscodeSet(); }, kWait));

    // The unlock screen; the phone is locked: Exit or Retry, with the phone-locked text.
    ASSERT_NO_FATAL_FAILURE(phonePushes(15, "OYUnlockRidarChoiceViewController"));
    ASSERT_TRUE(phoneAnswersUnlock(platform::sharing::kUnlockErrorPhoneLocked));
    ASSERT_TRUE(waitUntil([&] { return shows("Unlock your phone, then try again."); }, kWait)) << ui_->treeJson().value_or("");
    ASSERT_THAT(ui_->chooseAlert("Retry"), Succeeded());
    ASSERT_TRUE(phoneHears(link::kUnlockStarted));
    ASSERT_TRUE(phoneAnswersUnlock(0));
    std::optional<common::Dictionary> finished;
    ASSERT_TRUE(advanceUntil([&] { return (finished = phone_->awaitReport(link::kUnlockFinished, std::chrono::milliseconds(20))).has_value(); }, 5));
    EXPECT_EQ(finished->at(link::kSuccessKey).asBool(), true);

    // A pairing failure resets the setup, which takes the passcode off the device.
    ASSERT_THAT(phone_->peer().failPairing(platform::companion::kRegistryErrorTimedOut), Succeeded());
    EXPECT_TRUE(waitUntil([] { return !platform::profiles::ProfileConnection::shared().isPasscodeSet(); }, kWait));
    EXPECT_FALSE(passcodeSent_);
    EXPECT_THAT(filesHolding(kPasscode), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tiklowelko
