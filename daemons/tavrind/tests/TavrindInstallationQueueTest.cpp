// Profiles queued for the wearer to install, through the daemon: the screen they are sent to
// (the settings app, or with a phone paired the three-button prompt), the refusals, and the
// queue popped in the order it was filled.

#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/device/Device.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/systemapps/Workspace.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
using platform::alerts::AlertButton;

const std::string kSettingsURL(profiles::kSettingsURLProfilesInstallation);
const std::string kCompanionURL(profiles::kCalvrenURLProfilesInstallation);

class TavrindInstallationQueueTest : public TavrindDeviceTest {
protected:
    // One flag drives both simulator options, so a test has the alerts and the companion phone
    // together or neither. The client gets both queue rights, one to fill the queue and one to
    // empty it. Call this before queue() or popAll(): they send through client_, which is set
    // here.
    void start(bool pairedPhone) {
        boot({}, [pairedPhone](platform::testkit::DeviceOptions& options) {
            options.alerts = pairedPhone;
            options.companion = pairedPhone;
        });
        client_ = probe("tavrin-queue", {{std::string(profiles::kConfigurationProfilesEntitlement),
                                          Value(Array{Value("UIInstallation"), Value("PopInstallationQueue")})}});
        startDaemon(client_);
    }
    // A profile's bytes; `payloadType` gives it one payload of that type.
    static common::Bytes profileData(const std::string& identifier, std::optional<std::string_view> payloadType = std::nullopt) {
        Array payloads;
        if (payloadType) payloads.emplace_back(payloadDictionary(*payloadType, identifier + "-P", {}));
        auto bytes = common::plist::write(Value(profileDictionary(identifier, std::move(payloads))), common::plist::Format::Xml);
        EXPECT_TRUE(bytes);
        return bytes ? *bytes : common::Bytes{};
    }
    // An absent sender travels as a null argument instead of being left out, so the call keeps its
    // four positions. The reply is handed back undecoded for queued() or refusal() to judge.
    Value queue(const common::Bytes& data, std::optional<std::string> sender, bool transition = true) {
        return reply(client_, {profiles::kQueueProfileData,
                               {dataArgument(data), Value("profile.mobileconfig"), sender ? Value(*sender) : Value(), Value(transition)}});
    }
    static Value queued(const std::string& identifier) { return Value(Array{Value(identifier + "-UUID"), Value()}); }
    // Gives the error's code, or nothing when the call succeeded, so that comparing with a number
    // fails cleanly on an unexpected success. A refusal still fills the first place of the reply,
    // with an empty string where a success has the profile's UUID.
    static std::optional<std::int64_t> refusal(const Value& reply) {
        auto error = errorOf(profiles::kQueueProfileData, reply);
        if (error) {
            EXPECT_EQ(reply.array()->front(), Value("")) << json(reply);
        }
        return error ? std::optional(error->code()) : std::nullopt;
    }
    // The queue's data, popped to its end.
    std::vector<common::Bytes> popAll() {
        std::vector<common::Bytes> out;
        // Ends at the first reply whose front is no string or does not decode, which is how the
        // drained queue shows itself.
        for (;;) {
            const Value popped = reply(client_, {profiles::kPopProfileData, {}});
            // Data prints as base64; an empty queue answers none.
            const std::string* text = popped.array() ? popped.array()->front().string() : nullptr;
            auto data = text ? common::plist::base64Decode(*text) : std::nullopt;
            if (!data) return out;
            out.push_back(std::move(*data));
        }
    }
    std::string client_;
};

TEST_F(TavrindInstallationQueueTest, WithoutAPairedPhoneTheSettingsAppOpensForTheSenderAndTheQueuePopsInOrder) {
    start(false);
    // The last row carries a second "&sender=" inside the sender. Copied into the URL as it is, it
    // would add a parameter of its own, so the expected name is the fallback com.tamsor.homlet.
    const struct {
        std::optional<std::string> sender;
        std::string named;
    } senders[] = {
        {"com.example.browser", "com.example.browser"},
        {std::nullopt, "com.tamsor.homlet"},
        {"com.tamsor.VorUdedi", "com.tamsor.homlet"},  // the settings app itself counts as none
        {"com.example.mail&sender=com.example.other", "com.tamsor.homlet"},
    };
    std::vector<common::Bytes> filled;
    std::vector<std::string> expected;
    int n = 0;
    for (const auto& s : senders) {
        const std::string id = "com.example.queued-" + std::to_string(++n);
        filled.push_back(profileData(id));
        EXPECT_EQ(queue(filled.back(), s.sender), queued(id));
        expected.push_back(kSettingsURL + "&sender=" + s.named);
        // The whole list of opened URLs is compared after each call, so a missing, doubled or
        // reordered opening shows at the row that caused it: after the second row it must hold
        // exactly two entries.
        EXPECT_EQ(platform::systemapps::openedURLs(), expected);
    }
    // Queued without the screen: nothing opens.
    filled.push_back(profileData("com.example.quiet"));
    EXPECT_EQ(queue(filled.back(), "com.example.browser", false), queued("com.example.quiet"));
    EXPECT_EQ(platform::systemapps::openedURLs(), expected);

    EXPECT_EQ(popAll(), filled);
}

TEST_F(TavrindInstallationQueueTest, ALockedDeviceASharedDeviceAndDataThatIsNoProfileQueueNothing) {
    // The steps share one device and depend on their order. One profile goes in while the device
    // is locked without a passcode; the refusals after it must leave the queue holding just that
    // profile and the opened URLs just its entry.
    start(false);
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    const common::Bytes unprotected = profileData("com.example.unprotected");
    EXPECT_EQ(queue(unprotected, std::nullopt), queued("com.example.unprotected")) << "locked without a passcode";

    ASSERT_THAT(device_->simulator().setPasscode("1234"), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    EXPECT_EQ(refusal(queue(profileData("com.example.locked"), std::nullopt)), 4009);
    // Unlocked again so that the refusals below come from the data and the device's mode and not
    // from the lock.
    ASSERT_THAT(device_->simulator().unlock(std::string("1234")), platform::testkit::Succeeded());

    EXPECT_EQ(refusal(queue(common::Bytes{'n', 'o', 'p', 'e'}, std::nullopt)), 4000);
    // A stub, as the store keeps it, is no profile to install either: 4000 over the framework's 1000.
    auto parsed = profiles::Profile::profileWithData(profileData("com.example.stub"));
    ASSERT_TRUE(parsed);
    auto stub = parsed->stubData();
    ASSERT_TRUE(stub);
    const Value stubReply = queue(*stub, std::nullopt);
    EXPECT_EQ(refusal(stubReply), 4000);
    auto stubError = errorOf(profiles::kQueueProfileData, stubReply);
    ASSERT_TRUE(stubError && stubError->underlying()) << json(stubReply);
    EXPECT_EQ(stubError->underlying()->code(), 1000);

    // Written last, because the file stays on the device: from here on a profile that is otherwise
    // well formed is refused with 4034.
    auto details = common::plist::write(Value(Dictionary{{profiles::kCloudConfigurationUserModeKey, Value::int64(1)}}), common::plist::Format::Xml);
    ASSERT_TRUE(details);
    const auto detailsPath = device_->host(profiles::kCloudConfigurationDetailsFilePath);
    std::filesystem::create_directories(detailsPath.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(detailsPath, *details, 0644));
    EXPECT_EQ(refusal(queue(profileData("com.example.shared"), std::nullopt)), 4034);

    EXPECT_EQ(popAll(), std::vector<common::Bytes>{unprotected});
    EXPECT_EQ(platform::systemapps::openedURLs(), std::vector<std::string>{kSettingsURL + "&sender=com.tamsor.homlet"});
}

TEST_F(TavrindInstallationQueueTest, WithAPairedPhoneThePromptsButtonChoosesTheScreen) {
    // The registry is shared by the whole process, so what an earlier test left in it is cleared
    // before the device boots. After the start the test waits until an active paired device is
    // known, because without one the settings app would open directly.
    platform::companion::PairedDeviceRegistry::resetForTesting();
    start(true);
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto paired = platform::companion::PairedDeviceRegistry::shared().activePairedDevice();
        return paired && paired->has_value();
    }));
    const std::string sender = "com.example.browser";
    std::vector<std::string> expected;
    // A profile this device cannot take goes to the settings app at once.
    EXPECT_EQ(queue(profileData("com.example.foreign", "com.example.unknown-payload"), sender), queued("com.example.foreign"));
    expected.push_back(kSettingsURL + "&sender=" + sender);
    EXPECT_EQ(platform::systemapps::openedURLs(), expected);

    const struct {
        AlertButton button;
        std::optional<std::string> opens;
    } cases[] = {
        {AlertButton::Default, std::nullopt},  // not now: the profile stays queued
        {AlertButton::Alternate, kSettingsURL},
        {AlertButton::Other, kCompanionURL},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const std::string id = "com.example.prompted-" + std::to_string(++n);
        // The reply arrives while the prompt is still unanswered: the profile is queued first, and
        // the button decides just which screen opens afterwards.
        EXPECT_EQ(queue(profileData(id, profiles::kWebClipPayloadType), sender), queued(id));
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alert.header, profiles::localizedString("INSTALL_PAIRED_TITLE"));
        EXPECT_EQ(alert->alert.message, profiles::localizedString("INSTALL_PAIRED_MSG"));
        EXPECT_EQ(alert->alert.defaultButton, profiles::localizedString("INSTALL_PAIRED_CANCEL"));
        EXPECT_EQ(alert->alert.alternateButton, profiles::localizedString("INSTALL_PAIRED_COMPANION_PHONE"));
        EXPECT_EQ(alert->alert.otherButton, profiles::localizedString("INSTALL_PAIRED_RIDAR"));
        EXPECT_EQ(alert->alert.options.at("DisplayOnLockScreen"), Value(false));
        EXPECT_EQ(alert->alert.options.at("DisplayInAppWhitelistModes"), Value(true));
        ASSERT_TRUE(platform::alerts::answerAlert(alert->id, c.button));
        if (c.opens) {
            expected.push_back(*c.opens + "&sender=" + sender);
            EXPECT_TRUE(platform::testkit::waitUntil([&] { return platform::systemapps::openedURLs().size() == expected.size(); }));
        } else {
            // The default button opens nothing, so there is no URL to wait for; the alert leaving
            // the pending list is the sign that the answer was taken. The comparison after the
            // loop then catches a URL opened by mistake.
            EXPECT_TRUE(platform::testkit::waitUntil([] {
                auto pending = platform::alerts::listPendingAlerts();
                return pending && pending->empty();
            }));
        }
    }
    EXPECT_EQ(platform::systemapps::openedURLs(), expected);
    // One foreign profile and three prompted ones: the button pressed makes no difference to what
    // is queued, and opening a screen pops nothing.
    EXPECT_EQ(popAll().size(), 4u);
}

}  // namespace
}  // namespace tavrind::testing
