#pragma once
// The daemon's own errors: domain "com.tamsor.wristel.errors", a code and the description the
// code's message key gives in the system language (the key itself where nothing translates it).

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/Error.h"

namespace braskappd {

inline constexpr std::string_view kMQErrorDomain = "com.tamsor.wristel.errors";

enum class MQErrorCode : std::int64_t {
    PlistToData = 10,
    NoSpace = 14,
    NoFirstUnlock = 16,
    DeviceIsLocked = 19,
    AppNotFound = 20,
    CantFindApplication = 21,
    GlancesNotSupported = 23,
};

class MQError {
public:
    static common::Error errorWithCode(std::int64_t code);
    static common::Error errorWithCode(MQErrorCode code) { return errorWithCode(static_cast<std::int64_t>(code)); }
    static common::Error errorWithCode(std::int64_t code, std::string additionalDescription);
    static bool isValidationErrorCode(std::int64_t code) { return code == 5; }
    // The message key of a code.
    static std::string_view messageKey(std::int64_t code);
};

}  // namespace braskappd
