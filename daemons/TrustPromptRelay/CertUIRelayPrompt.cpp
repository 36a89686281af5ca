#include "daemons/TrustPromptRelay/CertUIRelayPrompt.h"

#include "common/log/Log.h"
#include "platform/certtrustui/CertTrustUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/shell/HomeScreenServices.h"

namespace trustrelay {
namespace {

using common::Value;
namespace ui = platform::certtrustui;

const common::Log kCertUIRelayPromptLog{"com.tamsor.Vouchel", "relay"};
constexpr std::string_view kUntrustedPromptRestriction = "TGFeatureUntrustedTLSPromptAllowed";
constexpr std::string_view kSheetApp = "com.tamsor.Velhurst";

// The library's formats hold "%@" placeholders, filled in order.
std::string fill(std::string format, std::initializer_list<std::string> values) {
    for (const auto& value : values) {
        const auto at = format.find("%@");
        if (at == std::string::npos) break;
        format.replace(at, 2, value);
    }
    return format;
}

common::Dictionary alertOptions() {
    return {{"HQUserNotificationAllowInSetupKey", Value(true)},
            {"HQUserNotificationDismissOnLock", Value(true)},
            {"HQUserNotificationDontDismissOnUnlock", Value(true)},
            {"HQUserNotificationPendWhileKeyBagLockedKey", Value(true)}};
}

}  // namespace

CertUIRelayPrompt::CertUIRelayPrompt(common::Dictionary messageInfo, std::optional<std::string> appName,
                                     std::optional<platform::ipc::Reply> replyContext)
    : messageInfo_(std::move(messageInfo)), appName_(std::move(appName)), replyContext_(std::move(replyContext)) {}

const common::Bytes* CertUIRelayPrompt::trustDigest() const {
    auto it = messageInfo_.find(ui::kVouchelTrustDigestKey);
    return it == messageInfo_.end() ? nullptr : it->second.data();
}

std::string CertUIRelayPrompt::hostname() const {
    auto it = messageInfo_.find(ui::kVouchelTrustHostnameKey);
    return it != messageInfo_.end() && it->second.string() ? *it->second.string() : "";
}

bool CertUIRelayPrompt::flag(std::string_view key) const {
    auto it = messageInfo_.find(key);
    // The sender's flag may be a number: 0 is as false as false.
    return it == messageInfo_.end() || it->second.asFlag().value_or(true);
}

bool CertUIRelayPrompt::isCertificateTrustRestricted() const {
    return platform::profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(kUntrustedPromptRestriction) ==
           platform::profiles::RestrictionManager::kNo;
}

bool CertUIRelayPrompt::allowCertificateTrust() const {
    return !isCertificateTrustRestricted() && flag(ui::kVouchelTrustAllowCertificateTrustKey);
}
bool CertUIRelayPrompt::showContinue() const { return allowCertificateTrust() && flag(ui::kVouchelTrustShowContinueKey); }
bool CertUIRelayPrompt::showCertificateDetails() const { return flag(ui::kVouchelTrustShowCertificateDetailsKey); }

void CertUIRelayPrompt::showPromptWithCompletion(Completion completion) {
    completion_ = std::move(completion);
    showAlert();
}

std::optional<std::string> CertUIRelayPrompt::message(const char* withApp, const char* withoutApp) const {
    const auto two = ui::localizedString(withApp);
    const auto one = ui::localizedString(withoutApp);
    if (two && appName_) return fill(*two, {hostname(), *appName_});
    if (!one) return std::nullopt;
    kCertUIRelayPromptLog.error("Untrusted certificate alert is being shown but no localized app name has been retrieved from the audit token.");
    return fill(*one, {hostname()});
}

void CertUIRelayPrompt::showAlert() {
    platform::alerts::Alert alert;
    alert.options = alertOptions();
    alert.header = ui::localizedString("UNTRUSTED_CERT_TITLE").value_or("");
    const bool restricted = isCertificateTrustRestricted();
    auto noAccept = message("UNTRUSTED_CERT_MESSAGE_NO_ACCEPT", "UNTRUSTED_CERT_MESSAGE_NO_ACCEPT_NO_APP_NAME");
    if (restricted) {
        // Cancel only: the one button answers 0.
        alert.message = noAccept.value_or("");
    } else {
        alert.defaultButton = ui::localizedString("CANCEL").value_or("");
        if (showContinue()) alert.alternateButton = ui::localizedString("CONTINUE");
        if (showCertificateDetails()) alert.otherButton = ui::localizedString("DETAILS");
        alert.message = (allowCertificateTrust() ? message("UNTRUSTED_CERT_MESSAGE", "UNTRUSTED_CERT_MESSAGE_NO_APP_NAME") : noAccept).value_or("");
    }
    auto self = shared_from_this();
    auto shown = platform::alerts::show(alert, platform::Queue::main(), [self, restricted](common::Result<platform::alerts::AlertResponse> answer) {
        self->alert_.reset();
        if (restricted || !answer) return self->invokeCompletionWithReply(Value(common::Dictionary{{std::string(ui::kVouchelTrustResponseKey), Value::int64(ui::kTrustResponseCancel)}}));
        switch (answer->button) {
        case platform::alerts::AlertButton::Other:
            return self->showDetails();
        case platform::alerts::AlertButton::Alternate:
            return self->invokeCompletionWithReply(Value(common::Dictionary{{std::string(ui::kVouchelTrustResponseKey), Value::int64(ui::kTrustResponseContinue)}}));
        default:
            return self->invokeCompletionWithReply(Value(common::Dictionary{{std::string(ui::kVouchelTrustResponseKey), Value::int64(ui::kTrustResponseCancel)}}));
        }
    });
    if (shown) alert_ = std::move(*shown);
}

void CertUIRelayPrompt::showDetails() {
    if (!launchSheetApp()) return invokeCompletionWithReply(std::nullopt);
    // The sheet app takes the request on and answers in the wearer's place.
    auto center = platform::ipc::Connection::toService(std::string(ui::kVouchelMessagingCenterActualName));
    center.setTargetQueue(platform::Queue::main());
    center.setEventHandler([](common::Result<platform::ipc::Message>) {});
    center.activate();
    auto self = shared_from_this();
    center.sendWithReply(Value(common::Dictionary{{std::string(ui::kMessageNameKey), Value(std::string(ui::kVouchelPresentTrustInfoMessage))},
                                                  {std::string(ui::kUserInfoKey), Value(messageInfo_)}}),
                         platform::Queue::main(), [self, center](common::Result<platform::ipc::Message> reply) {
                             center.cancel();
                             if (!reply) {
                                 kCertUIRelayPromptLog.error("The trust sheet did not answer: %@", reply.error());
                                 return self->invokeCompletionWithReply(std::nullopt);
                             }
                             self->invokeCompletionWithReply(reply->body());
                         });
}

bool CertUIRelayPrompt::launchSheetApp() const {
    auto launched = platform::shell::launchApplication(std::string(kSheetApp), true);
    if (launched) return true;
    kCertUIRelayPromptLog.error("Failed launching app %d", platform::shell::statusCode(launched.error()));
    return false;
}

void CertUIRelayPrompt::invokeCompletionWithReply(std::optional<Value> reply) {
    if (!completion_) return;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    completion(reply);
}

void CertUIRelayPrompt::sendReply(const std::optional<Value>& reply) {
    if (!replyContext_) return;
    replyContext_->body() = reply ? *reply : Value(common::Dictionary{});
    std::move(*replyContext_).send();
    replyContext_.reset();
}

}  // namespace trustrelay
