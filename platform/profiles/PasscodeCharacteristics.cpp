#include "platform/profiles/PasscodeCharacteristics.h"

#include <cctype>

#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/security/Digest.h"
#include "platform/security/Random.h"

namespace platform::profiles {

namespace {

using common::Dictionary;
using common::Value;

bool allDigits(std::string_view passcode) {
    for (unsigned char c : passcode)
        if (!std::isdigit(c)) return false;
    return !passcode.empty();
}

// One digit repeated, or each digit one more (or one less) than the one before.
bool isSimpleSequence(std::string_view passcode) {
    if (!allDigits(passcode) || passcode.size() < 2) return false;
    const int step = passcode[1] - passcode[0];
    if (step < -1 || step > 1) return false;
    for (std::size_t i = 2; i < passcode.size(); ++i)
        if (passcode[i] - passcode[i - 1] != step) return false;
    return true;
}

std::int64_t number(const Dictionary& d, std::string_view key) {
    auto it = d.find(std::string(key));
    return it == d.end() ? 0 : it->second.asInt64().value_or(0);
}
bool flag(const Dictionary& d, std::string_view key) {
    auto it = d.find(std::string(key));
    return it != d.end() && it->second.asBool().value_or(false);
}

std::int64_t restrictedNumber(const Dictionary& restrictions, std::string_view feature) {
    auto value = restrictedValue(restrictions, feature);
    return value ? value->asInt64().value_or(0) : 0;
}
bool restrictedYes(const Dictionary& restrictions, std::string_view feature) {
    return restrictedBoolState(restrictions, feature) == RestrictionManager::kYes;
}
bool restrictedNo(const Dictionary& restrictions, std::string_view feature) {
    return restrictedBoolState(restrictions, feature) == RestrictionManager::kNo;
}

common::Error policyError(std::string_view key, Value argument = Value()) {
    common::Array arguments;
    if (!argument.isNull()) arguments.push_back(std::move(argument));
    return errorWithDomain(kPasscodeErrorDomain, kPasscodeErrorDoesNotComply, key, std::move(arguments));
}

}  // namespace

Dictionary characteristicsDictionaryFromPasscode(std::string_view passcode) {
    std::int64_t complex = 0;
    for (unsigned char c : passcode)
        if (!std::isalnum(c)) ++complex;
    return {{std::string(kPasscodeCharacteristicLengthKey), Value::int64(static_cast<std::int64_t>(passcode.size()))},
            {std::string(kPasscodeCharacteristicNumericKey), allDigits(passcode)},
            {std::string(kPasscodeCharacteristicSimpleKey), isSimpleSequence(passcode)},
            {std::string(kPasscodeCharacteristicComplexCharactersKey), Value::int64(complex)}};
}

UnlockScreenType unlockScreenTypeForPasscodeCharacteristics(const Dictionary& characteristics, SimplePasscodeType* outSimplePasscodeType) {
    const std::int64_t length = number(characteristics, kPasscodeCharacteristicLengthKey);
    const bool numeric = flag(characteristics, kPasscodeCharacteristicNumericKey);
    SimplePasscodeType simple = SimplePasscodeType::None;
    if (numeric && length == 4) simple = SimplePasscodeType::FourDigits;
    if (numeric && length == 6) simple = SimplePasscodeType::SixDigits;
    if (outSimplePasscodeType) *outSimplePasscodeType = simple;
    if (!numeric) return UnlockScreenType::Alphanumeric;
    return simple == SimplePasscodeType::None ? UnlockScreenType::ComplexNumeric : UnlockScreenType::SimpleNumeric;
}

UnlockScreenType unlockScreenTypeForRestrictions(const Dictionary& restrictions) {
    if (restrictedYes(restrictions, kFeatureAlphanumericPasscodeRequired) ||
        restrictedNumber(restrictions, kFeaturePasscodeMinimumComplexCharacters) > 0)
        return UnlockScreenType::Alphanumeric;
    if (restrictedNo(restrictions, kFeatureSimplePasscodeAllowed) || restrictedNumber(restrictions, kFeaturePasscodeMinimumLength) > 6)
        return UnlockScreenType::ComplexNumeric;
    return UnlockScreenType::SimpleNumeric;
}

std::optional<common::Error> passcodeComplianceError(const std::optional<Dictionary>& characteristics, const Dictionary& restrictions) {
    const std::int64_t minimumLength = restrictedNumber(restrictions, kFeaturePasscodeMinimumLength);
    const std::int64_t minimumComplex = restrictedNumber(restrictions, kFeaturePasscodeMinimumComplexCharacters);
    const bool required = restrictedYes(restrictions, kFeaturePasscodeRequired) || minimumLength > 0 || minimumComplex > 0 ||
                          restrictedYes(restrictions, kFeatureAlphanumericPasscodeRequired);
    if (!characteristics) return required ? std::optional(policyError("PASSCODE_ERROR_REQUIRED")) : std::nullopt;
    if (number(*characteristics, kPasscodeCharacteristicLengthKey) < minimumLength)
        return policyError("PASSCODE_ERROR_TOO_SHORT_P_LENGTH", Value::int64(minimumLength));
    if (restrictedYes(restrictions, kFeatureAlphanumericPasscodeRequired) && flag(*characteristics, kPasscodeCharacteristicNumericKey))
        return policyError("PASSCODE_ERROR_NOT_ALPHANUMERIC");
    if (number(*characteristics, kPasscodeCharacteristicComplexCharactersKey) < minimumComplex)
        return policyError("PASSCODE_ERROR_TOO_FEW_COMPLEX_P_COUNT", Value::int64(minimumComplex));
    if (restrictedNo(restrictions, kFeatureSimplePasscodeAllowed) && flag(*characteristics, kPasscodeCharacteristicSimpleKey))
        return policyError("PASSCODE_ERROR_TOO_SIMPLE");
    return std::nullopt;
}

common::Bytes generateSalt() { return security::randomBytes(kPasscodeSaltLength); }

common::Bytes hashForPasscode(std::span<const std::uint8_t> passcode, std::span<const std::uint8_t> salt, std::uint32_t iterations) {
    return security::pbkdf2(security::DigestAlgorithm::Sha256, passcode, salt, iterations, kPasscodeHashLength);
}

}  // namespace platform::profiles
