#pragma once
// The installation's passcode compliance prompt: when the restrictions a profile brings would
// leave the current passcode short of their policy, the user is asked, through the interaction
// client, for the current passcode and then for a new one that complies (checked as they type),
// and the passcode is changed. Without a client, or with a compliant passcode, nothing is asked.
// On the worker queue.

#include <memory>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace tavrind {

class TGInteractionClient;

// `friendlyName` names the profile in the user-cancelled error (4004).
common::Result<void> promptUserForComplianceWithRestrictions(const common::Dictionary& restrictions, const std::string& friendlyName,
                                                             const std::shared_ptr<TGInteractionClient>& client);

// The new-passcode prompt's field type for the restrictions' policy: 5 a complex numeric
// passcode, 3 an alphanumeric one, 7 a six-digit and 4 a four-digit simple one.
std::int64_t compliancePromptFieldType(const common::Dictionary& restrictions);

}  // namespace tavrind
