#pragma once
// What the configuration-profile framework tells of a passcode: its characteristics (kept, never
// the passcode itself, in the daemon's private passcode record), the lock screen they call for,
// whether they meet a restriction dictionary's passcode policy, and the salted hash the
// passcode history keeps.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kPasscodeCharacteristicLengthKey = "length";
inline constexpr std::string_view kPasscodeCharacteristicNumericKey = "isNumeric";
// A run of one digit, or of digits rising or falling by one ("1111", "1234", "9876").
inline constexpr std::string_view kPasscodeCharacteristicSimpleKey = "isSimple";
// Characters that are neither letters nor digits.
inline constexpr std::string_view kPasscodeCharacteristicComplexCharactersKey = "complexCharacterCount";

// The lock screen a passcode needs.
enum class UnlockScreenType : std::int64_t { SimpleNumeric = 0, ComplexNumeric = 1, Alphanumeric = 2 };
// A simple numeric passcode's length class; none for other passcodes.
enum class SimplePasscodeType : std::int64_t { None = -1, FourDigits = 0, SixDigits = 1 };

common::Dictionary characteristicsDictionaryFromPasscode(std::string_view passcode);
UnlockScreenType unlockScreenTypeForPasscodeCharacteristics(const common::Dictionary& characteristics,
                                                            SimplePasscodeType* outSimplePasscodeType = nullptr);
// The lock screen the passcode policy of a restriction dictionary asks for at least.
UnlockScreenType unlockScreenTypeForRestrictions(const common::Dictionary& restrictions);

// Whether a passcode of these characteristics (none: no passcode is set) meets the passcode
// policy of a restriction dictionary; the error names the first requirement it misses
// (kPasscodeErrorDomain).
std::optional<common::Error> passcodeComplianceError(const std::optional<common::Dictionary>& characteristics,
                                                     const common::Dictionary& restrictions);

// The history's hash: method 3 is PBKDF2 over HMAC-SHA-256 with a 4-byte salt, 20 bytes long.
inline constexpr std::int64_t kPasscodeHashMethod = 3;
inline constexpr std::size_t kPasscodeSaltLength = 4;
inline constexpr std::size_t kPasscodeHashLength = 20;
common::Bytes generateSalt();
common::Bytes hashForPasscode(std::span<const std::uint8_t> passcode, std::span<const std::uint8_t> salt, std::uint32_t iterations);

}  // namespace platform::profiles
