#pragma once
// The common utilities' telephony manager: fast-dormancy disable tokens. While any process holds
// a token the cellular radio does not drop to its dormant state early (a reply is expected
// soon). Simulated: the tokens are kept per process in the platform's shared state, so a test or
// a tool sees every holder. Adding a held token or removing one not held changes nothing.
// Thread-safe.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "common/core/Result.h"

namespace platform::telephony {

class TelephonyManager {
public:
    static TelephonyManager& shared();

    common::Result<void> addFastDormancyDisableToken(const std::string& token);
    common::Result<void> removeFastDormancyDisableToken(const std::string& token);
};

// Every held token with the process holding it, in no particular order.
common::Result<std::vector<std::pair<pid_t, std::string>>> fastDormancyDisableTokens();

}  // namespace platform::telephony
