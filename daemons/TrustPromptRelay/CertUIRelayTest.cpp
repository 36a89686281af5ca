// TrustPromptRelay as apps meet it: started by the launch service on its messaging-centre name,
// its alerts answered as the wearer answers them.

#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/alerts/AlertResponder.h"
#include "platform/certtrustui/CertTrustUI.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"
#include "platform/ipc/Listener.h"
#include "platform/shell/ShellControl.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/testing/EffectiveSettings.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace trustrelay {
namespace {

using common::Value;
namespace ui = platform::certtrustui;

common::Dictionary trustInfo(std::string digest, common::Dictionary more = {}) {
    more[std::string(ui::kVouchelTrustDigestKey)] = Value(common::Bytes(digest.begin(), digest.end()));
    more[std::string(ui::kVouchelTrustHostnameKey)] = Value("mail.example.com");
    return more;
}

class CertUIRelayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_.boot()); }
    static std::future<common::Result<Value>> ask(common::Dictionary info) {
        return std::async(std::launch::async, [info = std::move(info)] { return ui::presentTrustInfo(info); });
    }
    // The alerts on screen once there are `count` of them.
    static std::vector<platform::alerts::PendingAlert> shown(std::size_t count = 1) {
        std::vector<platform::alerts::PendingAlert> alerts;
        EXPECT_TRUE(platform::testkit::waitUntil([&] {
            auto pending = platform::alerts::listPendingAlerts();
            if (!pending || pending->size() < count) return false;
            alerts = *pending;
            return true;
        }));
        return alerts;
    }
    static std::optional<std::int64_t> response(std::future<common::Result<Value>>& answer) {
        auto reply = answer.get();
        EXPECT_TRUE(reply) << reply.error().description();
        return reply ? reply->int64At(ui::kVouchelTrustResponseKey) : std::nullopt;
    }

    platform::testkit::Device device_{[] {
        platform::testkit::DeviceOptions options;
        options.components = {"TrustPromptRelay", "wrist-shelld"};
        options.alerts = true;
        return options;
    }()};
};

// Two requests for one certificate from one app share one alert and its answer; the app's
// title is unknown here, so the message names only the host.
TEST_F(CertUIRelayTest, OneAlertAnswersEveryRequestForItsCertificate) {
    auto first = ask(trustInfo("cert-A"));
    auto alerts = shown();
    auto second = ask(trustInfo("cert-A"));
    ASSERT_EQ(alerts.size(), 1u);
    const auto& alert = alerts.front().alert;
    EXPECT_EQ(alert.header, "Cannot Verify Server Identity");
    EXPECT_EQ(alert.message, "The identity of “mail.example.com” cannot be verified. Review the certificate details to continue.");
    EXPECT_EQ(alert.defaultButton, "Cancel");
    EXPECT_EQ(alert.alternateButton, std::optional<std::string>("Continue"));
    EXPECT_EQ(alert.otherButton, std::optional<std::string>("Details"));
    EXPECT_EQ(alert.options.at("HQUserNotificationPendWhileKeyBagLockedKey"), Value(true));
    // The second request is in before the wearer answers: it is queued behind the alert.
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.TrustPromptRelay"), "Alert message received", std::chrono::seconds(10)));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        std::ifstream log(device_.jobLog("com.tamsor.TrustPromptRelay"));
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find("Alert message received", at)) != std::string::npos; ++at) ++count;
        return count >= 2;
    }));
    ASSERT_TRUE(platform::alerts::answerAlert(alerts.front().id, platform::alerts::AlertButton::Alternate));
    EXPECT_EQ(response(first), ui::kTrustResponseContinue);
    EXPECT_EQ(response(second), ui::kTrustResponseContinue);
    EXPECT_TRUE(platform::alerts::listPendingAlerts()->empty()) << "no second alert";
}

TEST_F(CertUIRelayTest, AlertFormsFollowTheRequestAndTheRestriction) {
    struct Case {
        const char* what;
        common::Dictionary more;
        bool restricted;
        bool continueButton, detailsButton;
        const char* message;
        platform::alerts::AlertButton pressed;
        std::int64_t reply;
    } cases[] = {
        {"trust not allowed by the app", {{std::string(ui::kVouchelTrustAllowCertificateTrustKey), Value(false)}}, false, false, true,
         "The identity of “mail.example.com” cannot be verified, and this device does not allow trusting it.",
         platform::alerts::AlertButton::Default, ui::kTrustResponseCancel},
        {"no continue asked", {{std::string(ui::kVouchelTrustShowContinueKey), Value(false)}}, false, false, true,
         "The identity of “mail.example.com” cannot be verified. Review the certificate details to continue.",
         platform::alerts::AlertButton::Default, ui::kTrustResponseCancel},
        {"trust not allowed by the app, as the number 0", {{std::string(ui::kVouchelTrustAllowCertificateTrustKey), Value(0)}}, false, false,
         true, "The identity of “mail.example.com” cannot be verified, and this device does not allow trusting it.",
         platform::alerts::AlertButton::Default, ui::kTrustResponseCancel},
        {"no details asked, as the number 0", {{std::string(ui::kVouchelTrustShowCertificateDetailsKey), Value(0)}}, false, true, false,
         nullptr, platform::alerts::AlertButton::Default, ui::kTrustResponseCancel},
        {"restricted: cancel only", {}, true, false, false,
         "The identity of “mail.example.com” cannot be verified, and this device does not allow trusting it.",
         platform::alerts::AlertButton::Default, ui::kTrustResponseCancel},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (c.restricted) {
            ASSERT_TRUE(platform::profiles::testing::writeEffectiveBool("TGFeatureUntrustedTLSPromptAllowed", false));
        }
        auto answer = ask(trustInfo("cert-" + std::to_string(n++), c.more));
        auto alerts = shown();
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts.front().alert.alternateButton.has_value(), c.continueButton) << c.what;
        EXPECT_EQ(alerts.front().alert.otherButton.has_value(), c.detailsButton) << c.what;
        if (c.message) {
            EXPECT_EQ(alerts.front().alert.message, c.message) << c.what;
        }
        ASSERT_TRUE(platform::alerts::answerAlert(alerts.front().id, c.pressed));
        EXPECT_EQ(response(answer), c.reply) << c.what;
    }
}

// The trust sheet app's stand-in: the sheet's messaging centre, answering every request with
// `response` and keeping what it was asked.
class TrustSheet {
public:
    explicit TrustSheet(std::int64_t response) : response_(response) {
        auto bound = platform::ipc::Listener::bindService(ui::kVouchelMessagingCenterActualName);
        EXPECT_TRUE(bound) << bound.error().description();
        if (!bound) return;
        listener_ = std::move(*bound);
        listener_.setConnectionHandler(queue_, [this](platform::ipc::Connection connection) {
            connection.setTargetQueue(queue_);
            connection.setEventHandler([this](common::Result<platform::ipc::Message> event) {
                if (!event) return;
                requests_.push_back(event->body());
                if (auto reply = event->createReply()) {
                    reply->body() = Value(common::Dictionary{{std::string(ui::kVouchelTrustResponseKey), Value::int64(response_)}});
                    std::move(*reply).send();
                }
            });
            connection.activate();
        });
        listener_.activate();
    }
    ~TrustSheet() {
        listener_.cancel();
        queue_.sync([] {});
    }
    std::vector<Value> requests() {
        std::vector<Value> out;
        queue_.sync([&] { out = requests_; });
        return out;
    }

private:
    const std::int64_t response_;
    platform::Queue queue_ = platform::Queue::serial("trust-sheet");
    platform::ipc::Listener listener_;
    std::vector<Value> requests_;
};

// Details launches the trust sheet app (suspended) and hands it the request; its answer is the
// app's. Without the sheet app the request is answered with no reply.
TEST_F(CertUIRelayTest, DetailsHandTheRequestToTheTrustSheetApp) {
    ASSERT_TRUE(platform::testkit::waitUntil([] { return platform::shell::ShellControl::list().has_value(); }));
    auto unanswered = ask(trustInfo("cert-D"));
    auto alerts = shown();
    ASSERT_TRUE(platform::alerts::answerAlert(alerts.front().id, platform::alerts::AlertButton::Other));
    auto empty = unanswered.get();
    ASSERT_TRUE(empty) << empty.error().description();
    EXPECT_EQ(*empty, Value(common::Dictionary{}));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog("com.tamsor.TrustPromptRelay"), "Failed launching app", std::chrono::seconds(10)));

    auto info = common::plist::writeXml(Value(common::Dictionary{{"CFBundleIdentifier", "com.tamsor.Velhurst"}, {"CFBundleExecutable", "TrustSheet"}}));
    ASSERT_TRUE(info);
    std::filesystem::create_directories(device_.host("/Applications/TrustSheet.app"));
    std::ofstream(device_.host("/Applications/TrustSheet.app/Info.plist"), std::ios::binary)
        .write(reinterpret_cast<const char*>(info->data()), static_cast<std::streamsize>(info->size()));
    ASSERT_TRUE(device_.installProgram("/bin/true", "/Applications/TrustSheet.app/TrustSheet"));
    TrustSheet sheet(7);
    auto answer = ask(trustInfo("cert-E"));
    alerts = shown();
    ASSERT_TRUE(platform::alerts::answerAlert(alerts.front().id, platform::alerts::AlertButton::Other));
    EXPECT_EQ(response(answer), 7);
    auto requests = sheet.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests.front().stringAt(ui::kMessageNameKey));
    EXPECT_EQ(*requests.front().stringAt(ui::kMessageNameKey), ui::kVouchelPresentTrustInfoMessage);
    const Value* asked = requests.front().find(ui::kUserInfoKey);
    ASSERT_TRUE(asked && asked->stringAt(ui::kVouchelTrustHostnameKey));
    EXPECT_EQ(*asked->stringAt(ui::kVouchelTrustHostnameKey), "mail.example.com");
    auto shell = platform::shell::ShellControl::list();
    ASSERT_TRUE(shell) << shell.error().description();
    bool launched = false;
    for (const Value& app : *shell->arrayAt("Apps"))
        if (app.stringAt("BundleIdentifier") && *app.stringAt("BundleIdentifier") == "com.tamsor.Velhurst")
            launched = app.boolAt("Suspended").value_or(false);
    EXPECT_TRUE(launched) << shell->description();
}

// The certificate just answered is asked about again only after a pause on the device's clock.
TEST_F(CertUIRelayTest, SameCertificateAgainWaitsFiveSeconds) {
    auto first = ask(trustInfo("cert-B"));
    auto alerts = shown();
    ASSERT_TRUE(platform::alerts::answerAlert(alerts.front().id, platform::alerts::AlertButton::Default));
    EXPECT_EQ(response(first), ui::kTrustResponseCancel);
    auto again = ask(trustInfo("cert-B"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        std::ifstream log(device_.jobLog("com.tamsor.TrustPromptRelay"));
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return text.find("Alert message received") != text.rfind("Alert message received");
    }));
    EXPECT_TRUE(platform::alerts::listPendingAlerts()->empty()) << "shown at once";
    ASSERT_TRUE(device_.simulator().advanceClocks(5.5));
    auto later = shown();
    ASSERT_TRUE(platform::alerts::answerAlert(later.front().id, platform::alerts::AlertButton::Alternate));
    EXPECT_EQ(response(again), ui::kTrustResponseContinue);
}

}  // namespace
}  // namespace trustrelay
