#pragma once
// The usage-context system's log channels the knowledge monitors write to.

#include "common/log/Log.h"

namespace tandrel {

inline const common::Log kDefaultChannel{"com.tamsor.usagecontext", "default"};
inline const common::Log kKnowledgeChannel{"com.tamsor.usagecontext", "knowledge"};
inline const common::Log kInstrumentationChannel{"com.tamsor.usagecontext", "instrumentation"};
inline const common::Log kAdmissionCheckChannel{"com.tamsor.usagecontext", "admissionCheck"};
inline const common::Log kContextChannel{"com.tamsor.usagecontext", "context"};

}  // namespace tandrel
