#pragma once
// One app's request: its trust information, the app's title, the delayed reply, and the alert
// that answers it.

#include <functional>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/ipc/Message.h"

namespace trustrelay {

class CertUIRelayPrompt : public std::enable_shared_from_this<CertUIRelayPrompt> {
public:
    using Completion = std::function<void(const std::optional<common::Value>& reply)>;

    CertUIRelayPrompt(common::Dictionary messageInfo, std::optional<std::string> localizedOriginatingAppName,
                      std::optional<platform::ipc::Reply> replyContext);

    const common::Bytes* trustDigest() const;
    bool isCertificateTrustRestricted() const;
    bool allowCertificateTrust() const;
    bool showContinue() const;
    bool showCertificateDetails() const;
    void showPromptWithCompletion(Completion completion);
    // Answers the app (an empty dictionary when there is no reply).
    void sendReply(const std::optional<common::Value>& reply);

private:
    std::string hostname() const;
    bool flag(std::string_view key) const;
    std::optional<std::string> message(const char* withApp, const char* withoutApp) const;
    void showAlert();
    // The Details button: the trust sheet app answers instead of the alert.
    void showDetails();
    bool launchSheetApp() const;
    void invokeCompletionWithReply(std::optional<common::Value> reply);

    common::Dictionary messageInfo_;
    std::optional<std::string> appName_;
    std::optional<platform::ipc::Reply> replyContext_;
    Completion completion_;
    std::optional<platform::alerts::AlertRequest> alert_;
};

}  // namespace trustrelay
