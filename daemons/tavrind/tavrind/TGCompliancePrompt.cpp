#include "daemons/tavrind/tavrind/TGCompliancePrompt.h"

#include <algorithm>


#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/profiles/PasscodeCharacteristics.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/UserInput.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Error;
using common::Value;

using profiles::installationError;

// Checks what the user is typing against the restrictions and the passcode history; copies of
// them, so the check may run on the connection's queue while the installation waits.
class ComplianceCheck final : public TGInteractionClientDelegate {
public:
    ComplianceCheck(Dictionary restrictions, Array history) : restrictions_(std::move(restrictions)), history_(std::move(history)) {}
    std::optional<Error> complianceOf(std::string_view passcode) const {
        return TGPasscodeManagerWriter::passcodeComplianceError(passcode, restrictions_, history_);
    }
    bool interactionClient(TGInteractionClient&, const Array& responses, std::uint32_t, std::optional<Error>& outError) override {
        const std::string* typed = responses.empty() ? nullptr : responses.front().stringAt(profiles::kIDResponseKey);
        if (!typed) return false;
        auto error = complianceOf(*typed);
        if (!error) return true;
        error->setDetail(std::string(profiles::kErrorTypeKey), std::string(profiles::errorTypeName(profiles::ErrorType::NeedsRetry)));
        outError = std::move(error);
        return false;
    }

private:
    const Dictionary restrictions_;
    const Array history_;
};

// The policy in words, for the prompt's fine print.
std::string policyDescription(const Dictionary& restrictions) {
    const auto length = profiles::restrictedValue(restrictions, profiles::kFeaturePasscodeMinimumLength);
    std::string text = profiles::localizedString("PASSCODE_POLICY_DESCRIPTION");
    if (length && length->asInt64().value_or(0) > 0)
        text += " " + profiles::localizedFormat("PASSCODE_POLICY_MINIMUM_LENGTH_P_LENGTH", {Value(std::to_string(*length->asInt64()))});
    if (profiles::restrictedBoolState(restrictions, profiles::kFeatureAlphanumericPasscodeRequired) == 1)
        text += " " + profiles::localizedString("PASSCODE_POLICY_ALPHANUMERIC");
    return text;
}

}  // namespace

std::int64_t compliancePromptFieldType(const Dictionary& restrictions) {
    // The device's own complexity settings can ask for more than the policy does.
    const Dictionary effective = TGRestrictionManagerWriter::sharedManager().effectiveUserSettings();
    const auto atLeast = [&](std::int64_t value, std::string_view feature) {
        const auto setting = profiles::restrictedValue(effective, feature);
        return std::max(value, setting ? setting->asInt64().value_or(0) : 0);
    };
    const std::int64_t screen = atLeast(static_cast<std::int64_t>(profiles::unlockScreenTypeForRestrictions(restrictions)),
                                        profiles::kFeaturePasscodeKeyboardComplexity);
    if (screen == static_cast<std::int64_t>(profiles::UnlockScreenType::ComplexNumeric)) return 5;
    if (screen != 0) return 3;
    const auto length = profiles::restrictedValue(restrictions, profiles::kFeaturePasscodeMinimumLength);
    const std::int64_t simple = atLeast(length && length->asInt64().value_or(0) > 4 ? 1 : 0, profiles::kFeatureSimplePasscodeComplexity);
    return simple == 1 ? 7 : simple == 0 ? 4 : 3;
}

common::Result<void> promptUserForComplianceWithRestrictions(const Dictionary& restrictions, const std::string& friendlyName,
                                                             const std::shared_ptr<TGInteractionClient>& client) {
    TGPasscodeManagerWriter& writer = TGPasscodeManagerWriter::sharedManager();
    if (!client || !profiles::passcodeComplianceError(writer.currentPasscodeCharacteristics(), restrictions)) return {};
    const Error cancelled = installationError(4004, "ERROR_PROFILE_USER_CANCELLED_P_ID", {Value(friendlyName)});
    std::string current;
    if (writer.isPasscodeSet()) {
        if (!client->requestCurrentPasscode(&current)) return common::Unexpected(cancelled);
        TRY(writer.unlockDeviceWithPasscode(current));
    }
    const Dictionary prompt{
        {std::string(profiles::kIDUUIDKey), Value("0")},
        {std::string(profiles::kIDTitleKey), profiles::localizedString("NEW_POLICY_ACCEPT_PROMPT_TITLE")},
        {std::string(profiles::kIDDescriptionKey), profiles::localizedString("NEW_POLICY_ACCEPT_PROMPT_DESCRIPTION")},
        {std::string(profiles::kIDRetypeDescriptionKey), profiles::localizedString("NEW_POLICY_ACCEPT_RETYPE_DESCRIPTION")},
        {std::string(profiles::kIDMismatchDescriptionKey), profiles::localizedString("NEW_POLICY_ACCEPT_MISMATCH_DESCRIPTION")},
        {std::string(profiles::kIDFinePrintKey), policyDescription(restrictions)},
        {std::string(profiles::kIDFieldTypeKey), Value::int64(compliancePromptFieldType(restrictions))},
        {std::string(profiles::kIDFlagsKey), Value::int64(10)},
    };
    ComplianceCheck check(restrictions, writer.passcodeHistory());
    // A client that keeps answering with non-compliant passcodes must not hold the worker queue forever.
    constexpr int kMaximumPrompts = 10;
    for (int asked = 0; asked < kMaximumPrompts; ++asked) {
        Array answers;
        client->requestUserInput({Value(Array{Value(prompt)})}, &check, answers);
        // No answer at all (a time-out too) is invalid input; an answer of the wrong shape is a cancel.
        const Error invalid = installationError(4006, "ERROR_PROFILE_INVALID_INPUT");
        if (answers.empty()) return common::Unexpected(invalid);
        if (!answers.front().array()) return common::Unexpected(cancelled);
        const Array& first = *answers.front().array();
        if (first.empty()) return common::Unexpected(invalid);
        if (!first.front().dictionary()) return common::Unexpected(cancelled);
        const std::string* passcode = first.front().stringAt(profiles::kIDResponseKey);
        if (!passcode) return common::Unexpected(invalid);
        if (check.complianceOf(*passcode)) continue;
        return writer.changePasscode(current, *passcode);
    }
    return common::Unexpected(cancelled);
}

}  // namespace tavrind
