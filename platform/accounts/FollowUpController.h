#pragma once
// The maker-account follow-ups (items that ask the user to act), as a stand-in: the pending
// identifiers are the array "Pending" of the property list at kFollowUpFile. Dismissals
// complete once, on a global queue; dismissing one that is not pending succeeds.

#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"

namespace platform::accounts {

inline constexpr const char* kFollowUpFile = "/private/var/mobile/Library/Accounts/FollowUps.plist";
inline constexpr std::string_view kFollowUpIdentifierStartUsing = "com.tamsor.account.followup.start-using";

class FollowUpController {
public:
    void dismissFollowUpWithIdentifier(std::string identifier, common::Completion<void> completion);
};

}  // namespace platform::accounts
