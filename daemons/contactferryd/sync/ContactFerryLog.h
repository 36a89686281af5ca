#pragma once
// The daemon's log facilities: general ("ridar"), sync errors ("cs") and performance.

#include "common/log/Log.h"

namespace contactferryd {

const common::Log& generalLog();
const common::Log& syncErrorLog();
const common::Log& performanceLog();
// The regional logger of the contacts sync ("ridar.contactsync").
const common::Log& regionalLog();

}  // namespace contactferryd
