#pragma once
// The janitors of the background jobs: the profile janitor removes the installed profiles whose
// removal date has come and tells the earliest removal date still ahead; the aggregate-log
// janitor reports the daemon's statistics. On the worker queue.

#include <optional>

#include "common/core/Time.h"

namespace tavrind {

class TGProfileJanitor {
public:
    // Each through the installer, for the store it is installed in; whether any went.
    bool removeExpiredProfiles();
    // None when no installed profile has a removal date.
    std::optional<common::Date> earliestExpiryDate();
};

class TGAggregateLogJanitor {
public:
    // Sets each statistic's scalar, on the background queue.
    static void logToCumbrel();
};

}  // namespace tavrind
