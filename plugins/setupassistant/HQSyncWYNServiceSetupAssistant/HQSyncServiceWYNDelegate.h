#pragma once
// The paired-device messaging service's delegate in the maker-account setup assistant: it adds
// its parameters to the setup request and, with the server's answer, signs the messaging
// service in with the account data of that answer. It reports its part done 1 second later,
// unless the setup was declared failed meanwhile; an answer without an account name or a
// profile is reported as a failure.

#include <atomic>
#include <string>

#include "platform/accounts/SetupAssistantDelegate.h"

namespace wynsetup {

inline constexpr std::string_view kProtocolVersionKey = "protocol-version";
inline constexpr std::string_view kProtocolVersion = "4";
inline constexpr std::int64_t kVettedHandleStatus = 5051;
inline constexpr std::string_view kSetupErrorDomain = "com.tamsor.HQSyncWYNServiceSetupAssistant.ErrorDomain";

class HQSyncServiceWYNDelegate final : public platform::accounts::SetupAssistantDelegateService {
    WRIST_RUNTIME_ROOT_CLASS(HQSyncServiceWYNDelegate)
public:
    HQSyncServiceWYNDelegate();

    std::string delegateServiceIdentifier() override;
    common::Dictionary accountSetupRequestParameters() override;
    void completeSetup(const common::Dictionary& responseParameters, Handler handler) override;
    void setupOperationFailed() override;

private:
    // Written on the assistant's thread, read by the delayed completion.
    std::atomic<bool> setupOperationCancelled_{false};
};

// The sign-in of the messaging service with the answer's account data; false (and nothing
// signed in) when the answer names no account or no profile.
bool signInWithResponse(const common::Dictionary& responseParameters);

}  // namespace wynsetup
