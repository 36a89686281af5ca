#pragma once
// The installation framework's transaction log: one record when the work on an app's
// identifier starts and one when it ends, written by the parties that install apps (kestord is
// party 7). Records go to the shared feed "install-transaction-log" (platform/simfeed), so any
// process of the device root reads what was logged, in order.

#include <cstdint>
#include <string>
#include <vector>

#include "common/core/Result.h"

namespace platform::install {

struct TransactionStep {
    std::uint64_t operationType = 0;
    std::uint64_t party = 0;
    std::uint64_t phase = 0;
    bool success = false;
    std::string bundleID;
    std::string description;
    std::int64_t pid = 0;
};

class TransactionLog {
public:
    static void logStep(std::uint64_t operationType, std::uint64_t party, std::uint64_t phase, bool success,
                        const std::string& bundleID, const std::string& description);
    // Every step logged so far (none before the first).
    static common::Result<std::vector<TransactionStep>> steps();
};

}  // namespace platform::install
